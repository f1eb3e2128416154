'use strict';
// A small W3C WebDriver client over fetch: just what the scenarios use.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} -> ${status}: ${value && (value.error + ': ' + value.message)}`);
    this.value = value;
  }
}

class Driver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new WebDriverError(method, path, res.status, json.value);
    return json.value;
  }

  cmd(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  async start(capabilities) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: capabilities },
    });
    this.session = value.sessionId;
    return value;
  }

  async quit() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    await this.request('DELETE', `/session/${id}`).catch(() => {});
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENT]);
  }

  click(id) { return this.cmd('POST', `/element/${id}/click`, {}); }
  clear(id) { return this.cmd('POST', `/element/${id}/clear`, {}); }
  type(id, text) { return this.cmd('POST', `/element/${id}/value`, { text }); }
  text(id) { return this.cmd('GET', `/element/${id}/text`); }
  displayed(id) { return this.cmd('GET', `/element/${id}/displayed`); }
  script(source, args = []) { return this.cmd('POST', '/execute/sync', { script: source, args }); }
  screenshot() { return this.cmd('GET', '/screenshot'); }

  // Polls fn until it returns a truthy value; errors count as "not yet".
  async until(fn, what, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        const v = await fn();
        if (v) return v;
      } catch (e) {
        last = e;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
  }
}

module.exports = { Driver };
