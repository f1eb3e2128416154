'use strict';
// The real application, driven as a user would drive it, against the demo Hub.
// Scenarios run in order and build on each other, like one user's afternoon.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { World } = require('./harness');

const EMAIL = 'demo@veld.test';
const PASSWORD = 'veld-demo';

const world = new World();
let d;  // the driver

before(async () => {
  await world.start();
  d = world.driver;
});
after(() => world.stop());
// A failed scenario leaves a screenshot beside the application's standard error.
function scenario(name, fn) {
  test(name, async () => {
    try {
      await fn();
    } catch (e) {
      await world.keepEvidence(name);
      throw e;
    }
  });
}

// ---- what the page shows ---------------------------------------------------------

const rows = () => d.script(`
  return [...document.querySelectorAll('#plugin-list .row')].map((r) => ({
    name: r.querySelector('.title').textContent,
    badges: [...r.querySelectorAll('.badge')].map((b) => b.textContent),
    meta: r.querySelector('.meta').textContent,
    notes: r.querySelector('.notes') ? r.querySelector('.notes').textContent : null,
    buttons: [...r.querySelectorAll('.actions button')].map((b) => b.textContent),
    spinning: !!r.querySelector('.spinner'),
  }));`);

const row = async (name) => (await rows()).find((r) => r.name === name);

const rowButton = (name, label) => d.script(`
  const r = [...document.querySelectorAll('#plugin-list .row')]
    .find((r) => r.querySelector('.title').textContent === arguments[0]);
  return r && [...r.querySelectorAll('.actions button')].find((b) => b.textContent === arguments[1]);`,
[name, label]);

const visible = async (css) => d.displayed(await d.find(css));
const text = (css) => d.script('return document.querySelector(arguments[0]).textContent', [css]);

async function clickRowButton(name, label) {
  const button = await d.until(() => rowButton(name, label), `"${label}" on ${name}`);
  await d.click(Object.values(button)[0]);
}

async function signIn(password) {
  const email = await d.find('#email');
  const field = await d.find('#password');
  await d.clear(email);
  await d.type(email, EMAIL);
  await d.clear(field);
  await d.type(field, password);
  await d.click(await d.find('#signin-btn'));
}

// Records the page's console errors and any spinner that appears, from now on.
const watchPage = () => d.script(`
  window.__errors = [];
  window.__spinners = 0;
  if (window.__watching) return;
  window.__watching = true;
  const original = console.error.bind(console);
  console.error = (...args) => { window.__errors.push(args.join(' ')); original(...args); };
  new MutationObserver((changes) => {
    for (const c of changes) for (const n of c.addedNodes) {
      if (n.nodeType === 1 && (n.matches('.spinner') || n.querySelector('.spinner'))) {
        window.__spinners++;
      }
    }
  }).observe(document.body, { childList: true, subtree: true });`);

const bundle = (product) => path.join(world.vst3, `${product}.vst3`);
const bundleVersion = (product) => {
  const plist = fs.readFileSync(path.join(bundle(product), 'Contents/Info.plist'), 'utf8');
  return plist.match(/CFBundleShortVersionString<\/key><string>([^<]*)/)[1];
};

// ---- scenarios --------------------------------------------------------------------

scenario('first start: sign-in, the catalog and the status bar', async () => {
  await world.launch();
  await d.until(() => visible('#signin'), 'the sign-in view');
  assert.equal(await visible('#plugins'), false);

  await signIn('not-the-password');
  await d.until(() => visible('#signin-error'), 'the sign-in error');
  assert.equal(await text('#signin-error'), 'Invalid email or password.');
  assert.equal(world.storedToken(), '');

  await signIn(PASSWORD);
  await d.until(() => visible('#plugins'), 'the plug-ins view');
  assert.equal(await text('#account-email'), 'Demo Musician');
  assert.notEqual(world.storedToken(), '');

  const list = await d.until(async () => { const r = await rows(); return r.length && r; },
    'the catalog');
  assert.deepEqual(list.map((r) => r.name),
    ['VELD Drift', 'VELD Grain', 'VELD Halo', 'VELD Pulse', 'VELD Tide', 'VELD Ember']);
  const drift = list[0];
  assert.deepEqual(drift.badges, ['Free']);
  assert.match(drift.meta, /^v1\.4\.2 · \d+\.\d MB · macOS 11\.0$/);
  assert.equal(drift.notes, 'Smoother modulation at low rates.');
  assert.deepEqual(drift.buttons, ['Install']);
  assert.deepEqual(list[1].badges, ['Paid']);
  assert.equal(list[3].notes, null);
  const ember = list[5];
  assert.equal(ember.meta, 'No build available for this platform yet.');
  assert.deepEqual(ember.buttons, ['—']);

  assert.equal(await text('#vst3-path'), `Installs to: ${world.vst3}`);
});

scenario('update banner: the newer version with its notes, and dismissing it', async () => {
  await d.until(() => visible('#update-banner'), 'the update banner');
  assert.equal(await text('#update-text'),
    'VELD Hub 0.3.0 is available — Faster catalog loading and clearer install errors.');
  await d.click(await d.find('#update-dismiss-btn'));
  await d.until(async () => !(await visible('#update-banner')), 'the banner to hide');
});

scenario('install a plug-in', async () => {
  await watchPage();
  await clickRowButton('VELD Drift', 'Install');
  await d.until(async () => {
    const r = await row('VELD Drift');
    return r.badges.includes('Installed') && r;
  }, 'the row to read Installed');
  const drift = await row('VELD Drift');
  assert.deepEqual(drift.buttons, ['Reinstall', 'Remove']);
  assert.match(drift.meta, /^v1\.4\.2 · up to date · /);
  assert.ok(await d.script('return window.__spinners') >= 1, 'the button showed a spinner');

  const binary = path.join(bundle('VELD Drift'), 'Contents/MacOS/VELD Drift');
  assert.ok(fs.statSync(binary).mode & 0o100, 'the executable keeps its executable bit');
  assert.equal(bundleVersion('VELD Drift'), '1.4.2');
  assert.equal(world.registry(), '{\n  "veld-drift": "1.4.2"\n}');
  assert.deepEqual(fs.readdirSync(world.vst3), ['VELD Drift.vst3']);
});

scenario('update to a newer build', async () => {
  await world.hub.control('publish', { slug: 'veld-drift', version: '1.5.0' });
  await d.click(await d.find('#refresh-btn'));
  await d.until(async () => (await row('VELD Drift')).badges.includes('Update'),
    'the row to offer the update');
  const offered = await row('VELD Drift');
  assert.deepEqual(offered.buttons, ['Update', 'Remove']);
  assert.match(offered.meta, /^v1\.5\.0 · installed v1\.4\.2 · /);

  await clickRowButton('VELD Drift', 'Update');
  await d.until(async () => (await row('VELD Drift')).badges.includes('Installed'),
    'the update to finish');
  assert.equal(bundleVersion('VELD Drift'), '1.5.0');
  assert.equal(world.registry(), '{\n  "veld-drift": "1.5.0"\n}');
  // Nothing of the old build or of the staging is left beside the bundle.
  assert.deepEqual(fs.readdirSync(world.vst3), ['VELD Drift.vst3']);
});

scenario('remove a plug-in with two clicks', async () => {
  await clickRowButton('VELD Drift', 'Remove');
  await d.until(() => rowButton('VELD Drift', 'Sure?'), 'the armed button');
  assert.ok(fs.existsSync(bundle('VELD Drift')), 'one click removes nothing');
  await clickRowButton('VELD Drift', 'Sure?');
  await d.until(async () => (await row('VELD Drift')).buttons.join() === 'Install',
    'the row to offer Install again');
  assert.equal(fs.existsSync(bundle('VELD Drift')), false);
  assert.equal(world.registry(), '{}');
});

scenario('faults: the Hub goes away during a catalog load, and a tampered download',
  async () => {
    await world.hub.stop();
    await d.click(await d.find('#refresh-btn'));
    // The core answers from the catalog it kept, so the list is drawn again, not an error.
    await d.until(async () => (await rows()).length === 6, 'the kept catalog');
    await d.until(() => visible('#offline-banner'), 'the offline banner');
    assert.equal((await text('#plugin-list')).includes('Could not load plugins'), false);

    await world.hub.start();
    await d.click(await d.find('#refresh-btn'));
    await d.until(async () => !(await visible('#offline-banner')), 'the catalog from the Hub again');
    assert.equal((await rows()).length, 6);

    // Install Grain, then serve a build whose bytes do not match the catalog's digest.
    await watchPage();
    await clickRowButton('VELD Grain', 'Install');
    await d.until(async () => (await row('VELD Grain')).badges.includes('Installed'),
      'Grain installed');
    const before = world.registry();
    await world.hub.control('publish', { slug: 'veld-grain', version: '2.2.0' });
    await world.hub.control('tamper', { slug: 'veld-grain' });
    await d.click(await d.find('#refresh-btn'));
    await d.until(() => rowButton('VELD Grain', 'Update'), 'the update offer');
    await clickRowButton('VELD Grain', 'Update');
    // Reported in a native dialog on the window, not in the console.
    assert.equal(await world.dialogText(),
      'VELD Grain 2.2.0 could not be installed: the download was damaged. VELD Grain 2.1.0 is still installed.' +
      '\n\nDownloaded file failed its integrity check.');
    world.screenshot('failure-dialog');
    await world.dismissDialog();
    assert.deepEqual(await d.script('return window.__errors'), []);
    await d.until(() => rowButton('VELD Grain', 'Update'), 'the button to come back');
    assert.equal(bundleVersion('VELD Grain'), '2.1.0');
    assert.equal(world.registry(), before);
  });

// What the row's action shows right now: the progress text beside the spinner, and the badges.
const rowProgress = (name) => d.script(`
  const r = [...document.querySelectorAll('#plugin-list .row')]
    .find((r) => r.querySelector('.title').textContent === arguments[0]);
  if (!r) return null;
  const label = r.querySelector('.action .progress');
  return {
    progress: label ? label.textContent : null,
    spinning: !!r.querySelector('.spinner'),
    badges: [...r.querySelectorAll('.badge')].map((b) => b.textContent),
  };`, [name]);

scenario('download progress on a slow link', async () => {
  const mb = Number((await row('VELD Halo')).meta.match(/(\d+\.\d) MB/)[1]);
  // The whole archive in about five seconds: the page polls a few times a second.
  await world.hub.control('throttle', { bytes_per_second: Math.round((mb * 1048576) / 5) });
  const seen = [];
  try {
    await clickRowButton('VELD Halo', 'Install');
    await d.until(async () => {
      const now = await rowProgress('VELD Halo');
      const percent = /^(\d+)%$/.exec(now.progress || '');
      if (percent) {
        const value = Number(percent[1]);
        if (seen.at(-1) !== value) seen.push(value);
        if (value >= 30 && value <= 70 && !fs.existsSync(world.screenshotPath('row-in-progress'))) {
          world.screenshot('row-in-progress');
        }
      }
      return now.badges.includes('Installed');
    }, 'Halo installed', 60000);
  } finally {
    await world.hub.control('throttle', { bytes_per_second: 0 });
  }
  assert.ok(seen.length >= 4, `a few steps shown: ${seen}`);
  assert.deepEqual(seen, [...seen].sort((a, b) => a - b), `never backwards: ${seen}`);
  assert.ok(seen[0] <= 25, `starts near 0 %: ${seen}`);
  // The last poll of a download lands within its last quarter second, at most a few per cent
  // short of the end; once all bytes are in, the row reads Installed.
  assert.ok(seen.at(-1) >= 90, `ends near 100 %: ${seen}`);
  assert.ok(fs.existsSync(world.screenshotPath('row-in-progress')));
});

scenario('cancel a download on a slow link: nothing written, the row as it was', async () => {
  const before = world.registry();
  const mb = Number((await row('VELD Drift')).meta.match(/(\d+\.\d) MB/)[1]);
  // A minute for the whole archive: only the cancel can end it within the test.
  await world.hub.control('throttle', { bytes_per_second: Math.max(1, Math.round((mb * 1048576) / 60)) });
  try {
    await clickRowButton('VELD Drift', 'Install');
    await d.until(async () => /^\d+%$/.test((await rowProgress('VELD Drift')).progress || ''),
      'the download under way');
    await clickRowButton('VELD Drift', 'Cancel');
    await d.until(async () => (await row('VELD Drift')).buttons.join() === 'Install',
      'the row to offer Install again', 10000);
  } finally {
    await world.hub.control('throttle', { bytes_per_second: 0 });
  }
  const now = await row('VELD Drift');
  assert.equal(now.spinning, false);
  assert.equal(fs.existsSync(bundle('VELD Drift')), false);
  assert.ok(!fs.readdirSync(world.vst3).some((n) => n.includes('Drift')), fs.readdirSync(world.vst3).join());
  assert.equal(world.registry(), before);
});

scenario('Update all updates each waiting plug-in in turn', async () => {
  await clickRowButton('VELD Pulse', 'Install');
  await d.until(async () => (await row('VELD Pulse')).badges.includes('Installed'), 'Pulse installed');
  // Grain still waits for 2.2.0 (now served intact); Halo and Pulse get new builds.
  await world.hub.control('publish', { slug: 'veld-grain', version: '2.3.0' });
  await world.hub.control('publish', { slug: 'veld-halo', version: '9.0.0' });
  await world.hub.control('publish', { slug: 'veld-pulse', version: '9.0.0' });
  await world.hub.control('tamper', { slug: 'veld-pulse' });
  await d.click(await d.find('#refresh-btn'));
  const names = ['VELD Grain', 'VELD Halo', 'VELD Pulse'];
  await d.until(async () => {
    const list = await rows();
    return names.every((n) => list.find((r) => r.name === n).badges.includes('Update'));
  }, 'three updates offered');
  assert.equal(await visible('#update-all-btn'), true);
  assert.equal(await text('#update-all-btn'), 'Update all (3)');

  // Slow enough to see which row is at work.
  await world.hub.control('throttle', { bytes_per_second: 1 << 20 });
  const order = [];
  let most = 0;
  try {
    await d.click(await d.find('#update-all-btn'));
    await d.until(async () => {
      const list = await rows();
      const spinning = list.filter((r) => r.spinning).map((r) => r.name);
      most = Math.max(most, spinning.length);
      if (spinning.length && order.at(-1) !== spinning[0]) order.push(spinning[0]);
      if (spinning.length && !fs.existsSync(world.screenshotPath('queue-running'))) {
        world.windowScreenshot('queue-running');
      }
      return visible('#queue-summary');
    }, 'the summary', 90000);
  } finally {
    await world.hub.control('throttle', { bytes_per_second: 0 });
  }
  assert.equal(most, 1, 'one row at work at a time');
  assert.deepEqual(order, names, 'one after another, in list order');
  // One summary, no dialog: Pulse's download was tampered with.
  assert.equal(await text('#queue-summary-text'),
    '2 updated, 1 failed: VELD Pulse — the download was damaged');
  world.windowScreenshot('queue-summary');
  assert.equal(await visible('#retry-failed-btn'), true);
  assert.equal(bundleVersion('VELD Grain'), '2.3.0');
  assert.equal(bundleVersion('VELD Halo'), '9.0.0');
  assert.notEqual(bundleVersion('VELD Pulse'), '9.0.0');
  const registry = JSON.parse(world.registry());
  assert.equal(registry['veld-grain'], '2.3.0');
  assert.equal(registry['veld-halo'], '9.0.0');
  assert.notEqual(registry['veld-pulse'], '9.0.0');
  assert.equal((await row('VELD Pulse')).buttons[0], 'Update');
  await d.until(async () => !(await visible('#update-all-btn')), 'one update left: no Update all');
  assert.deepEqual(await d.script('return window.__errors'), []);
});

const mainButtonDisabled = (name) => d.script(`
  const r = [...document.querySelectorAll('#plugin-list .row')]
    .find((r) => r.querySelector('.title').textContent === arguments[0]);
  return r.querySelector('[data-role="main"]').disabled;`, [name]);

scenario('offline: the Hub down at start, a removal, back by itself; then the Hub ends the session',
  async () => {
    await world.close();
    await world.hub.stop();
    await world.launch();
    await d.until(() => visible('#offline-banner'), 'the offline banner');
    assert.equal(await visible('#plugins'), true);
    assert.match(await text('#offline-text'), /^Can't reach VELD Hub\. Showing what was last seen at .+\.$/);
    assert.equal(await text('#account-email'), 'Demo Musician');
    await d.until(async () => (await rows()).length === 6, 'the kept catalog');
    assert.equal(await mainButtonDisabled('VELD Halo'), true, 'installs need the Hub');
    world.windowScreenshot('offline');

    // Removal needs no network.
    await clickRowButton('VELD Grain', 'Remove');
    await clickRowButton('VELD Grain', 'Sure?');
    await d.until(() => rowButton('VELD Grain', 'Install'), 'Grain removed');
    assert.equal(fs.existsSync(bundle('VELD Grain')), false);
    assert.equal(JSON.parse(world.registry())['veld-grain'], undefined);
    assert.equal(await visible('#offline-banner'), true);

    // The page tries again by itself (10 s after the last load) and leaves offline mode.
    await world.hub.start();
    await d.until(async () => !(await visible('#offline-banner')), 'the Hub again, by itself', 30000);
    assert.equal(await mainButtonDisabled('VELD Grain'), false);

    // The Hub ends every session: the next load leads to sign-in, the e-mail filled in.
    await world.hub.control('end-sessions', {});
    await d.click(await d.find('#refresh-btn'));
    await d.until(() => visible('#signin'), 'the sign-in view');
    assert.equal(await d.script('return document.getElementById("email").value'), EMAIL);
    assert.equal(await text('#signin-error'), 'Session expired. Please sign in again.');
    await signIn(PASSWORD);
    await d.until(() => visible('#plugins'), 'the plug-ins view again');
    await d.until(async () => (await rows()).length === 6, 'the catalog');
  });

scenario('restart resumes the session; sign-out ends it', async () => {
  await world.close();
  await world.launch();
  await d.until(() => visible('#plugins'), 'the restored plug-ins view');
  assert.equal(await text('#account-email'), 'Demo Musician');
  assert.equal(await visible('#signin'), false);

  await d.click(await d.find('#signout-btn'));
  await d.until(() => visible('#signin'), 'the sign-in view');
  assert.equal(world.storedToken(), '');

  await world.close();
  await world.launch();
  await d.until(() => visible('#signin'), 'the sign-in view after restart');
  assert.equal(await visible('#plugins'), false);
});
