# Installing the program (`cmake --install`) and its Debian package (`cpack -G DEB`), and the
# settings the program takes from them: its version and where it finds its module.
include(GNUInstallDirs)

# --- What the program knows of its layout -----------------------------------------------------
# The module is looked for relative to the program's own executable, so that an install into
# any prefix or DESTDIR finds it; in the build folder, the checkout's assets/ as well.
file(RELATIVE_PATH APPFORM_DATA_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_DATADIR}/appform")
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/platform/sound/module_file.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS APPFORM_DATA_FROM_BIN="${APPFORM_DATA_FROM_BIN}")
# A package's build leaves it out: its program never runs from the build folder, and then
# carries no path of the machine it was built on.
option(APPFORM_BUILD_TREE_ASSETS
       "Run from the build folder, find the module in the checkout's assets/" ON)
if(APPFORM_BUILD_TREE_ASSETS)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/platform/sound/module_file.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS APPFORM_BUILD_DIR="$<TARGET_FILE_DIR:appform>"
               APPFORM_BUILD_ASSETS_DIR="${PROJECT_SOURCE_DIR}/assets")
endif()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/app/command_line.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS APPFORM_VERSION="${PROJECT_VERSION}")

# --- The door ---------------------------------------------------------------------------------
# The account applicants reach (`ssh apply@host`: the name is what they type), where the door is
# installed (its login shell, beside the program it becomes), its settings file, its spool and
# its home. The package appform-door sets them up (cmake/debian/door/).
set(APPFORM_DOOR_USER "apply" CACHE STRING "The door's account: what applicants log in as")
set(APPFORM_DOOR_CONFIG "/etc/appform/door.conf" CACHE STRING "The door's settings file")
set(APPFORM_DOOR_SPOOL "/var/spool/appform" CACHE STRING "The door's spool, as its package makes it")
set(APPFORM_DOOR_HOME "/var/lib/appform-door" CACHE STRING "The door account's home")
set(APPFORM_DOOR_SELF "/usr/games/appform-door")
target_compile_definitions(appform-door PRIVATE APPFORM_DOOR_CONFIG="${APPFORM_DOOR_CONFIG}"
                           APPFORM_DOOR_SELF="${APPFORM_DOOR_SELF}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/data/door/sshd_config.conf.in
             ${PROJECT_SOURCE_DIR}/data/door/door.conf.in ${PROJECT_SOURCE_DIR}/data/door/logrotate.in)
configure_file(${PROJECT_SOURCE_DIR}/data/door/sshd_config.conf.in
               ${PROJECT_BINARY_DIR}/door/sshd_config.d/appform-door.conf @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/door/door.conf.in ${PROJECT_BINARY_DIR}/door/door.conf
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/door/logrotate.in
               ${PROJECT_BINARY_DIR}/door/logrotate.d/appform-door @ONLY)
foreach(_script postinst postrm conffiles)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/door/${_script}.in
                 ${PROJECT_BINARY_DIR}/debian/door/${_script} @ONLY)
endforeach()
file(CHMOD ${PROJECT_BINARY_DIR}/debian/door/postinst ${PROJECT_BINARY_DIR}/debian/door/postrm
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
     WORLD_EXECUTE)

# --- The manual page --------------------------------------------------------------------------
# docs/appform.6 reads as it is (man -l); the installed copy carries this build's version and
# contact settings in the page's strings.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/appform.6)
file(READ ${PROJECT_SOURCE_DIR}/docs/appform.6 _appform_man)
foreach(_pair "Vn;${PROJECT_VERSION}" "Ce;${APPFORM_CONTACT_EMAIL}" "Cn;${APPFORM_CONTACT_NICK}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _value)
  string(REPLACE "\\" "\\e" _value "${_value}")  # a backslash is roff's escape
  string(REGEX REPLACE "\n\\.ds ${_name} [^\n]*" "\n.ds ${_name} ${_value}" _appform_man
         "${_appform_man}")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/appform.6 CONTENT "${_appform_man}" @ONLY)

# --- cmake --install --------------------------------------------------------------------------
# Components: `program` and `manual` are what Debian's package has in other forms, `runtime` is
# shared; `debian` is the package's own and not installed by `cmake --install`.
install(TARGETS appform RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/assets/Music.ZAV DESTINATION ${CMAKE_INSTALL_DATADIR}/appform
        COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# The documents by subject, in docs/ beside the README as in the checkout, so that its links work.
file(GLOB _appform_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${_appform_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)
# How the door is served over ssh: the OpenSSH configuration the package appform-door puts in
# /etc/ssh/sshd_config.d, as an example.
install(FILES ${PROJECT_BINARY_DIR}/door/sshd_config.d/appform-door.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/sshd_config.d RENAME appform.conf
        COMPONENT runtime)
# The desktop entry: the program in a window of its own, started in the home directory.
install(FILES ${PROJECT_SOURCE_DIR}/data/appform.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
# Its icon, made from the logo (tools/icon_writer), and what software centres show (AppStream).
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/appform.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/appform.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/example.zav.appform.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/appform.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
        COMPONENT manual)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT manual)

# --- The Debian package -----------------------------------------------------------------------
# The package holds the runtime component and the debian one: Debian's forms of the others (the
# program in games/, as the policy asks of section games; the manual page compressed; the
# licence as the copyright file) and what only a package has (its changelog, its lintian
# overrides).
file(RELATIVE_PATH _appform_data_from_games "${CMAKE_INSTALL_PREFIX}/games"
     "${CMAKE_INSTALL_FULL_DATADIR}/appform")
if(NOT _appform_data_from_games STREQUAL APPFORM_DATA_FROM_BIN)
  message(WARNING "games/ and ${CMAKE_INSTALL_BINDIR}/ are not side by side: the package's "
                  "program would not find its module")
endif()
set(APPFORM_PACKAGE_MAINTAINER "The appform authors <appform@zav.example>"
    CACHE STRING "The Debian package's Maintainer field")
set(APPFORM_PACKAGE_DATE "Wed, 23 Dec 2026 12:00:00 +0000"
    CACHE STRING "The date of the package's changelog entry (RFC 5322)")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
               @ONLY)
# The copyright file in Debian's machine-readable form, with LICENSE's text as its licence
# paragraph (each line indented by one space, an empty line as " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _appform_license_lines)
list(POP_FRONT _appform_license_lines)  # "MIT License": the paragraph names it already
set(APPFORM_LICENSE_TEXT "")
set(_appform_started OFF)
foreach(_line IN LISTS _appform_license_lines)
  if(_line STREQUAL "" AND NOT _appform_started)
    continue()
  endif()
  set(_appform_started ON)
  if(_line STREQUAL "")
    string(APPEND APPFORM_LICENSE_TEXT " .\n")
  else()
    string(APPEND APPFORM_LICENSE_TEXT " ${_line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" APPFORM_LICENSE_TEXT "${APPFORM_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright
               @ONLY)
# gzip -n: no name or time stamp inside, so that the same sources give the same package.
set(_appform_gz ${PROJECT_BINARY_DIR}/appform.6.gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(
  OUTPUT ${_appform_gz}
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/appform.6 ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/appform.6 ${PROJECT_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_target(appform_package_files ALL DEPENDS ${_appform_gz})
install(TARGETS appform RUNTIME DESTINATION games COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/appform.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME appform
        COMPONENT debian EXCLUDE_FROM_ALL)

# The package appform-door: the door beside the program, its settings, the sshd snippet and the
# log's rotation as conffiles, its manual page and its own copyright and changelog.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
               ${PROJECT_BINARY_DIR}/debian/door/changelog @ONLY)
set(_appform_door_gz ${PROJECT_BINARY_DIR}/appform-door.6.gz
                     ${PROJECT_BINARY_DIR}/debian/door/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/docs/appform-door.6 ${PROJECT_BINARY_DIR}/appform-door.6 @ONLY)
add_custom_command(
  OUTPUT ${_appform_door_gz}
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/appform-door.6 ${PROJECT_BINARY_DIR}/debian/door/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/appform-door.6 ${PROJECT_BINARY_DIR}/debian/door/changelog
  VERBATIM)
add_custom_target(appform_door_package_files ALL DEPENDS ${_appform_door_gz})
install(TARGETS appform-door RUNTIME DESTINATION games COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/door/door.conf DESTINATION /etc/appform COMPONENT door
        EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/door/sshd_config.d/appform-door.conf
        DESTINATION /etc/ssh/sshd_config.d COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/door/logrotate.d/appform-door DESTINATION /etc/logrotate.d
        COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/appform-door.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
        COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/door/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/appform-door COMPONENT door EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME appform)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The appform authors")
set(CPACK_PACKAGE_CONTACT "${APPFORM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Two packages, one per group of components: appform (the program) and appform-door (the door).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL runtime debian door)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${APPFORM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# appform. Depends: the packages of the program's shared libraries (dpkg-shlibdeps), added to
# the packages listed here, comma-separated: the window's font.
set(CPACK_DEBIAN_APPFORM_PACKAGE_NAME appform)
set(CPACK_DEBIAN_APPFORM_PACKAGE_SECTION games)
set(CPACK_DEBIAN_APPFORM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_APPFORM_PACKAGE_DEPENDS "fonts-pc")
# Debian's long description: its first line the summary, then lines of at most 80 characters,
# an empty line as " .".
set(CPACK_DEBIAN_APPFORM_DESCRIPTION "membership application form in the text mode of a 1997 PC
A re-creation of a full-screen DOS application form of 1997, with which a
prospective member applied to a group in one of five roles, for a modern
terminal. It emulates the PC's 80 x 25 colour text screen (code page 437
glyphs and a VGA palette whose changes recolour the screen at once) and the
PC's keys: an animated title screen with a role menu, a one-page form with a
scrolling banner, a file-name prompt and a closing ANSI picture, while a
tracker module of its own plays in the background.
.
The answers are written to a plain-text application file in the current
directory. Needs a terminal of at least 80 x 25 characters with colours, or a
display for a window of its own, which shows the VGA text mode with the VGA
font.")

# appform-door: the door's account, spool and sshd configuration, made by its maintainer
# scripts; its conffiles are the settings, the sshd snippet and the log's rotation.
set(CPACK_DEBIAN_DOOR_PACKAGE_NAME appform-door)
set(CPACK_DEBIAN_DOOR_PACKAGE_SECTION games)
set(CPACK_DEBIAN_DOOR_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DOOR_PACKAGE_DEPENDS
    "appform (= ${PROJECT_VERSION}), openssh-server, acl, adduser, passwd")
set(CPACK_DEBIAN_DOOR_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/debian/door/postinst;${PROJECT_BINARY_DIR}/debian/door/postrm;${PROJECT_BINARY_DIR}/debian/door/conffiles")
set(CPACK_DEBIAN_DOOR_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DOOR_DESCRIPTION "application form served over ssh to whoever logs in as ${APPFORM_DOOR_USER}
Sets up the door to the appform application form: a system account,
${APPFORM_DOOR_USER}, with an empty password whose login shell runs the form in
door mode and nothing else, whatever way it is entered (ssh with any command,
sftp, scp, su, login); an sshd configuration for it; and a spool,
${APPFORM_DOOR_SPOOL}, that the door adds applications to but cannot list,
read by the members of the group appform-readers.
.
The door keeps its limits on every session (no key for 15 minutes or an hour
in all ends it; at most 100 at once, 3 from one address; none while the disk
is short) and logs every application, every run that stored nothing and why,
and every refusal, to the system log or a file.")
include(CPack)
cpack_add_component_group(appform)
cpack_add_component_group(door)
cpack_add_component(runtime GROUP appform)
cpack_add_component(debian GROUP appform)
cpack_add_component(door GROUP door)

# --- Tests ------------------------------------------------------------------------------------
if(APPFORM_TESTS)
  target_compile_definitions(unit_tests PRIVATE APPFORM_PROJECT_VERSION="${PROJECT_VERSION}")
  # The install test runs `cmake --install` of this build into a DESTDIR of its own.
  target_compile_definitions(e2e_tests PRIVATE APPFORM_PROJECT_VERSION="${PROJECT_VERSION}"
                             APPFORM_BUILD_DIR="${PROJECT_BINARY_DIR}"
                             APPFORM_CMAKE_COMMAND="${CMAKE_COMMAND}")
  # The manual page as written and as installed: no warning from groff or from man.
  add_test(NAME ManualPage.RendersWithoutWarnings
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-manual.sh ${PROJECT_SOURCE_DIR}/docs/appform.6
                   ${PROJECT_BINARY_DIR}/appform.6)
  set_tests_properties(ManualPage.RendersWithoutWarnings PROPERTIES LABELS unit)
endif()
