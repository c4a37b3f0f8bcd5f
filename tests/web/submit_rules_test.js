// The web page's rules for sending the application file (src/app/web/submit.js), in node: which
// addresses of appform.json are taken, the name's Content-Disposition for every character code
// page 437 has, and the closing screen's lines. The sending itself is tested in the browser.
//   node tests/web/submit_rules_test.js
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');

const submit = require(path.join(__dirname, '..', '..', 'src', 'app', 'web', 'submit.js'));
const { CP437_PRINTABLE } = require('./page_model.js');

// The settings, and the address taken (a string), none set (null) or ignored ('ignored').
const ADDRESSES = [
  [{}, null],
  [{ submit: null }, null],
  [{ submit: '' }, null],
  [{ other: 'https://x.example/' }, null],
  [{ submit: 'https://apply.example.org/submit' }, 'https://apply.example.org/submit'],
  [{ submit: 'HTTPS://Apply.Example.org:8443/a?b=c' }, 'https://apply.example.org:8443/a?b=c'],
  [{ submit: 'http://localhost:8081/submit' }, 'http://localhost:8081/submit'],
  [{ submit: 'http://127.0.0.1:9/' }, 'http://127.0.0.1:9/'],
  [{ submit: 'http://[::1]:8081/s' }, 'http://[::1]:8081/s'],
  [{ submit: 'http://example.org/submit' }, 'ignored'],
  [{ submit: 'http://127.0.0.2/' }, 'ignored'],
  [{ submit: 'http://localhost.example.org/' }, 'ignored'],
  [{ submit: 'http://10.0.0.1/' }, 'ignored'],
  [{ submit: 'ftp://example.org/' }, 'ignored'],
  [{ submit: 'javascript:alert(1)' }, 'ignored'],
  [{ submit: 'data:text/plain,x' }, 'ignored'],
  [{ submit: '/submit' }, 'ignored'],  // relative: not an address of its own
  [{ submit: 'https://user:secret@apply.example.org/' }, 'ignored'],
  [{ submit: 42 }, 'ignored'],
  [{ submit: ['https://apply.example.org/'] }, 'ignored'],
];

function testAddresses() {
  const wrong = [];
  for (const [config, expected] of ADDRESSES) {
    const a = submit.submitAddress(config);
    const got = a === null ? null : a.url !== undefined ? a.url : a.ignored ? 'ignored' : a;
    if (got !== expected) wrong.push(JSON.stringify(config) + ': ' + JSON.stringify(got));
    if (a && a.ignored) assert.ok(!a.ignored.includes('\n'), 'the reason is one line');
  }
  assert.deepEqual(wrong, []);
}

// RFC 5987's attr-char, and the name back from the header as a receiver decodes it.
function testContentDisposition() {
  const names = [CP437_PRINTABLE + '.app', 'a.app', "it's (a) *test*.app", '100%;"x".app', 'Jané.app'];
  for (const name of names) {
    const header = submit.contentDisposition(name);
    const m = /^attachment; filename\*=UTF-8''([A-Za-z0-9!#$&+\-.^_`|~%]*)$/.exec(header);
    assert.ok(m, 'not an RFC 5987 value: ' + header);
    assert.equal(decodeURIComponent(m[1]), name);
    assert.equal(Buffer.from(decodeURIComponent(m[1]), 'utf8').toString('utf8'), name);
  }
  assert.equal(submit.contentDisposition('Ça.app'), "attachment; filename*=UTF-8''%C3%87a.app");
}

function testStatusLines() {
  const outcomes = [
    null, { received: true, status: 201 }, { received: false, reason: 'status', status: 500 },
    { received: false, reason: 'redirect', status: 0 }, { received: false, reason: 'timeout' },
    { received: false, reason: 'unreachable', detail: 'Failed to fetch' },
  ];
  const texts = new Set();
  for (const o of outcomes) {
    const line = submit.statusLine(o);
    assert.ok(line.text.length <= 80 && /^[\x20-\x7e]+$/.test(line.text), 'not one row: ' + line.text);
    texts.add(line.text);
  }
  assert.equal(texts.size, outcomes.length, 'two outcomes read alike');
  assert.match(submit.statusLine({ received: false, reason: 'timeout' }).text, /15 s/);
  assert.equal(submit.TIMEOUT_MS, 15000);
}

try {
  testAddresses();
  testContentDisposition();
  testStatusLines();
  console.log('PASS submit rules');
} catch (err) {
  console.log('FAIL submit rules: ' + (err.stack || err));
  process.exit(1);
}
