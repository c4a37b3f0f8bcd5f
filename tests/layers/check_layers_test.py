#!/usr/bin/env python3
"""The layer check on a made-up tree: each case is one object's dependency file, as the compiler
writes it, and whether the check must refuse it. Shows that the check judges the headers the
compiler read, whatever spelling the include had."""
import os
import runpy
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The script's name has a dash, so it is read as a file rather than imported.
_check = runpy.run_path(os.path.join(ROOT, "scripts", "check-layers.py"))
read_table, check = _check["read_table"], _check["check"]

# (target, source, headers the compiler read, refused header or None)
CASES = [
    ("appform_screens", "src/form/editor.cpp", ["src/shell/console.h", "src/pc/text_model.h"], None),
    ("appform_screens", "src/title/menu.cpp", ["src/state/form_tables.h"], None),
    ("appform_app", "src/app/flow.cpp", ["src/title/title.h", "src/platform/window/x.h"], None),
    ("appform_platform", "src/platform/window/w.cpp", ["src/platform/sdl_use.h"], None),
    # a screen that reaches the platform, in whatever spelling it was included
    ("appform_screens", "src/form/editor.cpp", ["src/platform/terminal/terminal.h"],
     "src/platform/terminal/terminal.h"),
    ("appform_screens", "src/closing/ansi.cpp", ["src/platform/sound/m.hpp"],
     "src/platform/sound/m.hpp"),
    # a screen beside another, outside what the table lets it share
    ("appform_screens", "src/appfile/prompt.cpp", ["src/form/editor.h"], "src/form/editor.h"),
    # the shell reaching up to a screen
    ("appform_shell", "src/shell/console.cpp", ["src/title/title.h"], "src/title/title.h"),
    # one platform device reaching into another
    ("appform_platform", "src/platform/terminal/t.cpp", ["src/platform/window/w.h"],
     "src/platform/window/w.h"),
    # the shell reaching up to the program's state
    ("appform_shell", "src/shell/console.cpp", ["src/state/app_state.h"], "src/state/app_state.h"),
    # the program's code reaching into the tests
    ("appform_pc", "src/pc/cp437.cpp", ["tests/support/headless.h"], "tests/support/headless.h"),
]


class LayerCheck(unittest.TestCase):
    def run_case(self, target, source, headers):
        with tempfile.TemporaryDirectory() as tree:
            for path in [source] + headers:
                os.makedirs(os.path.join(tree, os.path.dirname(path)), exist_ok=True)
                open(os.path.join(tree, path), "w").close()
            obj_dir = os.path.join(tree, "build", "CMakeFiles", target + ".dir",
                                   os.path.dirname(source))
            os.makedirs(obj_dir)
            deps = [os.path.join(tree, source), "/usr/include/c++/12/string"] + [
                os.path.join(tree, h) for h in headers]
            with open(os.path.join(obj_dir, os.path.basename(source) + ".o.d"), "w") as f:
                f.write(f"CMakeFiles/{target}.dir/{source}.o: \\\n " + " \\\n ".join(deps) + "\n")
            table = read_table(os.path.join(ROOT, "scripts", "layers.txt"))
            return check(tree, os.path.join(tree, "build"), table)

    def test_cases(self):
        for target, source, headers, refused in CASES:
            with self.subTest(source=source, headers=headers):
                problems, objects = self.run_case(target, source, headers)
                self.assertEqual(objects, 1)
                if refused is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(f"{source}: includes {refused}", problems[0])

    def test_a_folder_in_no_layer_is_refused(self):
        problems, _ = self.run_case("appform_app", "src/extra/x.cpp", [])
        self.assertIn("is in no layer", problems[0])


if __name__ == "__main__":
    sys.exit(unittest.main())
