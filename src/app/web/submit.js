// Sending the application file to the group: where the page's settings (appform.json beside the
// page) name a submit address, the file is posted there at the end, beside the download. Only to
// that address (a redirect is never followed), https or http to this machine only, with no
// cookies or other credentials and no referrer; the answer's body is never read. A classic script
// in the page (window.appformSubmit) and a module for node (its rules are tested there too).
'use strict';

(function (exports) {
  // How long the page waits for the group's answer before it says the file was not received.
  const TIMEOUT_MS = 15000;
  // http is only for a receiver on the applicant's own machine (trying the site out locally).
  const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

  // The address the settings name: { url }, { ignored: why } when it cannot be used, or null
  // when none is set.
  function submitAddress(config) {
    if (!config || typeof config !== 'object' || !('submit' in config)) return null;
    const value = config.submit;
    if (value === null || value === '') return null;
    if (typeof value !== 'string') return { ignored: 'its "submit" is not an address' };
    let url;
    try {
      url = new URL(value);
    } catch (_) {
      return { ignored: 'its "submit" is not an absolute address: ' + JSON.stringify(value) };
    }
    if (url.username || url.password) {
      return { ignored: 'its "submit" address holds a user name or password' };
    }
    if (url.protocol === 'https:' || (url.protocol === 'http:' && LOCAL_HOSTS.has(url.hostname))) {
      return { url: url.href };
    }
    return { ignored: 'its "submit" address is neither https nor http to this machine: ' + url.href };
  }

  // The file's name for the receiver: its characters as UTF-8, percent-encoded (RFC 5987 and
  // 6266), so that every letter code page 437 has comes through whatever the receiver's language.
  function contentDisposition(name) {
    const encoded = encodeURIComponent(name).replace(
      /['()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
    return "attachment; filename*=UTF-8''" + encoded;
  }

  // Posts the file; never throws. { received: true } when the address answered 2xx; else
  // { received: false, reason: 'status' | 'redirect' | 'timeout' | 'unreachable', status, detail }.
  async function send(address, name, bytes, { timeoutMs = TIMEOUT_MS } = {}) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      const response = await fetch(address, {
        method: 'POST',
        headers: {
          'Content-Type': 'application/octet-stream',
          'Content-Disposition': contentDisposition(name),
        },
        body: bytes,
        mode: 'cors',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
        redirect: 'manual',
        cache: 'no-store',
        signal: abort.signal,
      });
      // The answer says all in its status: its body, however large, is let go unread.
      if (response.body) response.body.cancel().catch(() => {});
      if (response.type === 'opaqueredirect' || (response.status >= 300 && response.status < 400)) {
        return { received: false, reason: 'redirect', status: response.status };
      }
      if (!response.ok) return { received: false, reason: 'status', status: response.status };
      return { received: true, status: response.status };
    } catch (err) {
      if (abort.signal.aborted) return { received: false, reason: 'timeout' };
      // The browser says no more than this for a refused connection and a failed preflight.
      return { received: false, reason: 'unreachable', detail: err && err.message };
    } finally {
      clearTimeout(timer);
    }
  }

  // The line the closing screen shows for an outcome (null: under way), at most 80 columns, with
  // its text attribute: light grey while under way, light green received, light red not.
  function statusLine(outcome) {
    if (!outcome) return { text: 'Sending your application to the group...', attr: 0x07 };
    if (outcome.received) return { text: 'The group has received your application.', attr: 0x0a };
    const why = {
      status: 'answer ' + outcome.status,
      redirect: 'a redirect',
      timeout: 'no answer in ' + TIMEOUT_MS / 1000 + ' s',
      unreachable: 'no connection',
    }[outcome.reason] || 'a failure';
    return { text: 'Not received by the group (' + why + '); keep your downloaded file.', attr: 0x0c };
  }

  // What went wrong, for the console.
  function describe(outcome) {
    if (outcome.reason === 'status' || outcome.reason === 'redirect') return 'HTTP ' + outcome.status;
    if (outcome.reason === 'timeout') return 'no answer within ' + TIMEOUT_MS + ' ms';
    return outcome.detail || outcome.reason;
  }

  Object.assign(exports, { TIMEOUT_MS, submitAddress, contentDisposition, send, statusLine, describe });
})(typeof module === 'object' && module.exports ? module.exports : (window.appformSubmit = {}));
