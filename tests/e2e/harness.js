'use strict';
// Starts what one end-to-end run needs: the demo Hub on loopback, a throw-away HOME, and
// WebKitWebDriver, which launches the real application for each session.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Driver } = require('./webdriver');
const { screenPng, windowPng } = require('./screen');

const APP = process.env.VELD_APP;
const DEMO_HUB = process.env.VELD_DEMO_HUB;
const ARTIFACTS = process.env.E2E_ARTIFACTS || path.join(os.tmpdir(), 'veld-e2e');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(fn, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

class DemoHub {
  constructor(dir) {
    this.dir = dir;
    this.port = 0;
    this.proc = null;
  }

  // Listens on the same port and keeps its sessions across restarts.
  async start() {
    const portFile = path.join(this.dir, 'demo-hub.port');
    fs.rmSync(portFile, { force: true });
    const args = ['--port-file', portFile, '--sessions-file', path.join(this.dir, 'sessions')];
    if (this.port) args.push('--port', String(this.port));
    this.proc = spawn(DEMO_HUB, args, { stdio: ['ignore', 'ignore', 'inherit'] });
    await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim(),
      'the demo Hub');
    this.port = Number(fs.readFileSync(portFile, 'utf8').trim());
  }

  async stop() {
    if (!this.proc) return;
    const proc = this.proc;
    this.proc = null;
    const exited = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGTERM');
    await exited;
  }

  get base() { return `http://127.0.0.1:${this.port}`; }

  async control(action, params) {
    const res = await fetch(`${this.base}/demo/${action}?${new URLSearchParams(params)}`,
      { method: 'POST' });
    if (!res.ok) throw new Error(`demo ${action}: ${res.status} ${await res.text()}`);
  }
}

class World {
  async start() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'veld-e2e-'));
    this.home = path.join(this.root, 'home');
    // Where a driven run writes the text of a native dialog it shows; removing the file
    // dismisses the dialog.
    this.dialogFile = path.join(this.root, 'dialog.txt');
    fs.mkdirSync(this.home);
    this.hub = new DemoHub(this.root);
    await this.hub.start();

    fs.mkdirSync(ARTIFACTS, { recursive: true });
    this.stderrPath = path.join(ARTIFACTS, 'application-stderr.log');
    const stderr = fs.openSync(this.stderrPath, 'w');
    const port = await freePort();
    this.driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
      stdio: ['ignore', stderr, stderr],
      env: {
        ...process.env,
        HOME: this.home,
        TARNWICK_HUB_API_BASE: this.hub.base,
        VELD_AUTOMATION: '1',
        VELD_DIALOG_FILE: this.dialogFile,
        NO_AT_BRIDGE: '1',
      },
    });
    this.driver = new Driver(`http://127.0.0.1:${port}`);
    await waitFor(() => this.driver.request('GET', '/status').then(() => true, () => false),
      'WebKitWebDriver');
  }

  // Starts the application afresh and waits for its page.
  async launch() {
    await this.driver.start({ 'webkitgtk:browserOptions': { binary: APP, args: [] } });
    await this.driver.until(() => this.driver.script(
      'return document.readyState === "complete" && !!window.veldHub'), 'the page');
  }

  async close() {
    await this.driver.quit();
  }

  async stop() {
    await this.close();
    if (this.driverProc) this.driverProc.kill('SIGTERM');
    await this.hub.stop();
    fs.rmSync(this.root, { recursive: true, force: true });
  }

  // Leaves what a failed scenario needs for a diagnosis in the artifacts folder.
  async keepEvidence(name) {
    const safe = name.replace(/[^a-z0-9]+/gi, '-');
    try {
      const png = await this.driver.screenshot();
      fs.writeFileSync(path.join(ARTIFACTS, `${safe}.png`), Buffer.from(png, 'base64'));
    } catch (e) {
      fs.writeFileSync(path.join(ARTIFACTS, `${safe}.screenshot-failed.txt`), String(e));
    }
  }

  // The whole screen, native windows included, as ARTIFACTS/name.png.
  screenshotPath(name) { return path.join(ARTIFACTS, `${name}.png`); }
  screenshot(name) {
    const file = this.screenshotPath(name);
    fs.writeFileSync(file, screenPng());
    return file;
  }

  // The application's window alone, as ARTIFACTS/name.png: for the README.
  windowScreenshot(name) {
    const file = this.screenshotPath(name);
    fs.writeFileSync(file, windowPng('VELD Hub'));
    return file;
  }

  // The text of the native dialog the application shows, once it shows one. The file is
  // written as the dialog is mapped; a moment later it has been drawn too.
  async dialogText(timeoutMs = 15000) {
    await waitFor(() => fs.existsSync(this.dialogFile), 'a native dialog', timeoutMs);
    await new Promise((r) => setTimeout(r, 500));
    return fs.readFileSync(this.dialogFile, 'utf8');
  }

  // Dismisses it as its OK button would, and waits until it has gone.
  async dismissDialog() {
    fs.rmSync(this.dialogFile, { force: true });
    await new Promise((r) => setTimeout(r, 300));
  }

  get vst3() { return path.join(this.home, 'Library/Audio/Plug-Ins/VST3'); }
  get registryPath() { return path.join(this.home, 'Library/Application Support/VELD Hub/installed.json'); }
  registry() {
    return fs.existsSync(this.registryPath) ? fs.readFileSync(this.registryPath, 'utf8') : null;
  }
  storedToken() {
    try {
      return execFileSync('secret-tool',
        ['lookup', 'service', 'com.tarnwick.veldhub', 'account', 'device-token'],
        { encoding: 'utf8' });
    } catch {
      return '';
    }
  }
}

module.exports = { World };
