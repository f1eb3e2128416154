// Shared rig for the page tests: serves src/ over loopback, drives Debian's
// chromium, and replaces the shell's bridge with a scripted double.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const REPO_ROOT = path.resolve(__dirname, '..', '..');
const SRC_DIR = path.join(REPO_ROOT, 'src');
const SCREENSHOT_DIR = process.env.PAGE_SCREENSHOT_DIR || path.join(REPO_ROOT, 'build', 'screenshots');

// The same four assets, with the same types, as the shell serves.
const ASSETS = {
  '/index.html': 'text/html',
  '/main.js': 'text/javascript',
  '/styles.css': 'text/css',
  '/veld-logo.svg': 'image/svg+xml',
};

// The content security policy the shell serves the page under, read from where the shell
// defines it, so that the page is tested under the same rules.
const CONTENT_SECURITY_POLICY = (() => {
  const header = fs.readFileSync(path.join(REPO_ROOT, 'native/src/shell/page.h'), 'utf8');
  const definition = header.match(/kContentSecurityPolicy\[\] =\s*((?:"[^"]*"\s*)+);/);
  if (!definition) throw new Error('page.h: kContentSecurityPolicy not found');
  return definition[1].match(/"[^"]*"/g).map((part) => part.slice(1, -1)).join('');
})();

function startServer() {
  const server = http.createServer((req, res) => {
    const pathname = new URL(req.url, 'http://localhost').pathname;
    const type = ASSETS[pathname];
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': type,
      'Cache-Control': 'no-store',
      'Content-Security-Policy': CONTENT_SECURITY_POLICY,
    });
    res.end(fs.readFileSync(path.join(SRC_DIR, pathname)));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
}

// Runs inside the page before main.js. Each command answers from its queue of
// scripted replies; the last reply of a queue repeats. A reply is one of
//   { value }   resolve with the value
//   { error }   reject with the text
//   { hold }    stay pending until the test settles it
// Every call is recorded with a deep copy of its arguments.
function installBridgeDouble(options) {
  const queues = {};
  for (const name of Object.keys(options.replies)) queues[name] = options.replies[name].slice();
  const calls = [];
  const held = [];

  function next(name) {
    const queue = queues[name];
    if (!queue || queue.length === 0) return undefined;
    return queue.length > 1 ? queue.shift() : queue[0];
  }

  window.__bridge = {
    calls,
    held,
    script(name, replies) {
      queues[name] = replies.slice();
    },
    settle(name, outcome, payload) {
      const index = held.findIndex((h) => h.name === name);
      if (index < 0) throw new Error('no held call of ' + name);
      const [call] = held.splice(index, 1);
      if (outcome === 'resolve') call.resolve(payload);
      else call.reject(payload);
    },
  };

  window.veldHub = {
    core: {
      invoke(name, args) {
        calls.push({ name, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
        const reply = next(name);
        if (reply === undefined) return Promise.reject('Command ' + name + ' not found');
        if (reply.hold) return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
        if ('error' in reply) return Promise.reject(reply.error);
        return Promise.resolve(reply.value);
      },
    },
  };

  if (options.dialog) {
    window.__dialogMessages = [];
    window.veldHub.dialog = {
      message(text, opts) {
        window.__dialogMessages.push({ text, opts });
        return Promise.resolve();
      },
    };
  }
}

const DEFAULT_REPLIES = {
  restore_session: [{ value: null }],
  check_for_update: [{ value: null }],
  sign_out: [{ value: null }],
  open_url: [{ value: null }],
  session_status: [{ value: { state: 'signed_in' } }],
};

class Rig {
  constructor() {
    this.server = null;
    this.browser = null;
  }

  async start() {
    this.server = await startServer();
    this.browser = await launchBrowser();
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
  }

  // Opens the page as a stored session restores: the account and the catalog
  // unless `replies` says otherwise. Waits for the rows unless `rows` is false.
  async openSignedIn(replies = {}, { rows = true, ...options } = {}) {
    const h = await this.open({
      replies: { restore_session: [{ value: ACCOUNT }], fetch_catalog: [{ value: catalog() }], ...replies },
      ...options,
    });
    if (rows) await h.page.waitForSelector('#plugin-list .row');
    return h;
  }

  async stop() {
    if (this.browser) await this.browser.close();
    if (this.server) await new Promise((resolve) => this.server.close(resolve));
  }

  // Opens the page with the given replies. `clock` installs Playwright's fake
  // timers before the page's script runs.
  async open({ replies = {}, dialog = false, clock = false, viewport = { width: 900, height: 660 } } = {}) {
    const context = await this.browser.newContext({ viewport });
    const page = await context.newPage();
    const consoleLines = [];
    const pageErrors = [];
    page.on('console', (msg) => {
      // The browser's own request for a favicon is no output of the page.
      if (msg.location().url.endsWith('/favicon.ico')) return;
      consoleLines.push({ type: msg.type(), text: msg.text() });
    });
    page.on('pageerror', (err) => pageErrors.push(String(err)));
    if (clock) await page.clock.install();
    await page.addInitScript(installBridgeDouble, {
      replies: { ...DEFAULT_REPLIES, ...replies },
      dialog,
    });
    await page.goto(`${this.origin}/index.html`);
    if (clock) {
      // Stop the natural flow of time: timers then fire only when a test
      // moves the clock on.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    }
    return new PageHandle(context, page, consoleLines, pageErrors);
  }
}

class PageHandle {
  constructor(context, page, consoleLines, pageErrors) {
    this.context = context;
    this.page = page;
    this.consoleLines = consoleLines;
    this.pageErrors = pageErrors;
  }

  close() {
    return this.context.close();
  }

  calls() {
    return this.page.evaluate(() => window.__bridge.calls);
  }

  async callNames() {
    return (await this.calls()).map((c) => c.name);
  }

  script(name, replies) {
    return this.page.evaluate(([n, r]) => window.__bridge.script(n, r), [name, replies]);
  }

  // Waits until a call of `name` is held, then settles the oldest one.
  async settle(name, outcome, payload) {
    await this.page.waitForFunction((n) => window.__bridge.held.some((h) => h.name === n), name);
    await this.page.evaluate(([n, o, p]) => window.__bridge.settle(n, o, p), [name, outcome, payload]);
  }

  resolve(name, value) {
    return this.settle(name, 'resolve', value);
  }

  reject(name, text) {
    return this.settle(name, 'reject', text);
  }

  async waitForCalls(name, count) {
    await this.page.waitForFunction(
      ([n, c]) => window.__bridge.calls.filter((x) => x.name === n).length >= c,
      [name, count],
    );
  }

  // Lets the page finish reacting to already settled promises. A round trip
  // through a later task is enough: the page's chains wait on no timers, and
  // timers may be faked.
  flush() {
    return this.page.evaluate(() => Promise.resolve());
  }

  // What the shell's message dialog was asked to show, oldest first.
  dialogMessages() {
    return this.page.evaluate(() => window.__dialogMessages);
  }

  errorsLogged() {
    return this.consoleLines.filter((l) => l.type === 'error').map((l) => l.text);
  }

  async screenshot(name) {
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    await this.page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`) });
  }
}

// ---- fixtures ------------------------------------------------------------

function latest(fields) {
  return {
    version: '1.0.0',
    size: 0,
    sha256: '',
    release_notes: '',
    min_os: '',
    download_url: '',
    ...fields,
  };
}

const ACCOUNT = { email: 'mira@example.com', display_name: 'Mira Holt' };

// One entry per row shape the page has to draw.
const PLUGINS = [
  {
    slug: 'ember', name: 'Ember', product: 'VELD Ember', is_free: true,
    latest: latest({ version: '1.4.0', size: 5242880, min_os: 'macOS 11', release_notes: 'Warmer drive stage.\nFixed preset loading.' }),
    installed: '1.4.0', state: 'current',
  },
  {
    slug: 'drift', name: 'Drift', product: 'VELD Drift', is_free: false,
    latest: latest({ version: '2.1.0', size: 1000000 }),
    installed: '2.0.0', state: 'update',
  },
  {
    slug: 'halo', name: 'Halo', product: 'VELD Halo', is_free: false,
    latest: latest({ version: '0.9.0', size: 52428, min_os: 'macOS 12' }),
    installed: null, state: 'install',
  },
  {
    slug: 'grain', name: 'Grain', product: 'VELD Grain', is_free: true,
    latest: latest({ version: '3.0.0', size: 0 }),
    installed: '3.1.0', state: 'update',
  },
  {
    slug: 'tide', name: 'Tide', product: 'VELD Tide', is_free: true,
    latest: null, installed: null, state: 'unavailable',
  },
  {
    slug: 'vault', name: 'Vault', product: 'VELD Vault', is_free: false,
    latest: null, installed: '1.0.0', state: 'unavailable',
  },
];

function catalog(plugins = PLUGINS, vst3Dir = '/Users/mira/Library/Audio/Plug-Ins/VST3') {
  return { account: ACCOUNT, plugins, vst3_dir: vst3Dir };
}

// Reads what the list shows, row by row, as plain data.
function readRows(page) {
  return page.$$eval('#plugin-list .row', (rows) => rows.map((row) => ({
    name: row.querySelector('.name .title').textContent,
    badges: [...row.querySelectorAll('.badge')].map((b) => `${b.className}:${b.textContent}`),
    meta: row.querySelector('.meta').textContent,
    notes: row.querySelector('.notes') ? row.querySelector('.notes').textContent : null,
    buttons: [...row.querySelectorAll('.actions button')].map((b) => ({
      label: b.textContent,
      main: b.classList.contains('action') && !b.classList.contains('remove'),
      secondary: b.classList.contains('secondary'),
      disabled: b.disabled,
    })),
  })));
}

function row(page, name) {
  return page.locator('#plugin-list .row', { has: page.locator('.title', { hasText: new RegExp(`^${name}$`) }) });
}

// 0 is the main action button, 1 the "Remove" button when there is one.
function rowButton(page, name, index = 0) {
  return row(page, name).locator('.actions button').nth(index);
}

async function visibleView(page) {
  return page.evaluate(() => ['splash', 'signin', 'plugins'].filter((id) => !document.getElementById(id).hidden));
}

module.exports = {
  Rig,
  ACCOUNT,
  PLUGINS,
  catalog,
  latest,
  readRows,
  row,
  rowButton,
  visibleView,
};
