'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, ACCOUNT, PLUGINS, catalog, latest, readRows, visibleView } = require('./harness');

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

function openSignedIn(replies = {}) {
  return rig.openSignedIn(replies, { rows: false });
}

function tabNames(page) {
  return page.$$eval('.filter-tab.active', (tabs) => tabs.map((t) => t.dataset.filter));
}

describe('rows', () => {
  test('draw badges, detail line, notes and buttons for every entry shape', async () => {
    const h = await openSignedIn();
    try {
      await h.page.waitForSelector('#plugin-list .row');
      const rows = await readRows(h.page);
      const secondary = { main: true, secondary: true, disabled: false };
      const remove = { label: 'Remove', main: false, secondary: true, disabled: false };
      assert.deepEqual(rows, [
        {
          name: 'Ember',
          badges: ['badge free:Free', 'badge current:Installed'],
          meta: 'v1.4.0 · up to date · 5.0 MB · macOS 11',
          notes: 'Warmer drive stage.\nFixed preset loading.',
          buttons: [{ label: 'Reinstall', ...secondary }, remove],
        },
        {
          name: 'Drift',
          badges: ['badge paid:Paid', 'badge update:Update'],
          meta: 'v2.1.0 · installed v2.0.0 · 1.0 MB',
          notes: null,
          buttons: [{ label: 'Update', main: true, secondary: false, disabled: false }, remove],
        },
        {
          name: 'Halo',
          badges: ['badge paid:Paid'],
          meta: 'v0.9.0 · 0.0 MB · macOS 12',
          notes: null,
          buttons: [{ label: 'Install', main: true, secondary: false, disabled: false }],
        },
        {
          // A newer installed version still reads as "installed v…"; size 0 has no part. The
          // older offer is no update: no badge, and the button says what it installs.
          name: 'Grain',
          badges: ['badge free:Free'],
          meta: 'v3.0.0 · installed v3.1.0',
          notes: null,
          buttons: [{ label: 'Install 3.0.0', ...secondary }, remove],
        },
        {
          name: 'Tide',
          badges: ['badge free:Free'],
          meta: 'No build available for this platform yet.',
          notes: null,
          buttons: [{ label: '—', main: true, secondary: false, disabled: true }],
        },
        {
          name: 'Vault',
          badges: ['badge paid:Paid'],
          meta: 'No build available for this platform yet.',
          notes: null,
          buttons: [{ label: '—', main: true, secondary: false, disabled: true }, remove],
        },
      ]);
      assert.equal(await h.page.textContent('#vst3-path'), 'Installs to: /Users/mira/Library/Audio/Plug-Ins/VST3');
      // Line breaks of the notes are kept on screen, not folded into one line.
      const notesLines = await h.page.$eval('.notes', (n) => n.innerText.split('\n').length);
      assert.equal(notesLines, 2);
    } finally {
      await h.close();
    }
  });

  test('entries with a missing size and an empty installed text', async () => {
    const sparse = [
      { slug: 'a', name: 'Arc', product: 'VELD Arc', is_free: true, latest: { version: '1.0' }, installed: '', state: 'install' },
    ];
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog(sparse) }] });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      const [row] = await readRows(h.page);
      assert.equal(row.meta, 'v1.0');
      assert.deepEqual(row.buttons.map((b) => b.label), ['Install']);
    } finally {
      await h.close();
    }
  });

  test('names, versions and notes from the service are drawn as text', async () => {
    const hostile = '<img src=x onerror="window.__injected=1">';
    const entry = {
      slug: 'x', name: hostile, product: 'X', is_free: false,
      latest: latest({ version: hostile, min_os: hostile, release_notes: hostile }),
      installed: hostile, state: 'update',
    };
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog([entry], hostile) }] });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      assert.equal(await h.page.$$eval('#plugin-list img, #vst3-path img', (n) => n.length), 0);
      assert.equal(await h.page.textContent('#plugin-list .title'), hostile);
      assert.equal(await h.page.evaluate(() => window.__injected), undefined);
    } finally {
      await h.close();
    }
  });
});

describe('filters', () => {
  test('select free and paid entries from the kept list without calling the core', async () => {
    const h = await openSignedIn();
    try {
      await h.page.waitForSelector('#plugin-list .row');
      const before = (await h.calls()).length;
      const names = async () => (await readRows(h.page)).map((r) => r.name);

      await h.page.click('.filter-tab[data-filter="free"]');
      assert.deepEqual(await names(), ['Ember', 'Grain', 'Tide']);
      assert.deepEqual(await tabNames(h.page), ['free']);

      await h.page.click('.filter-tab[data-filter="paid"]');
      assert.deepEqual(await names(), ['Drift', 'Halo', 'Vault']);
      assert.deepEqual(await tabNames(h.page), ['paid']);

      await h.page.click('.filter-tab[data-filter="all"]');
      assert.deepEqual(await names(), PLUGINS.map((p) => p.name));
      assert.deepEqual(await tabNames(h.page), ['all']);
      assert.equal((await h.calls()).length, before);
    } finally {
      await h.close();
    }
  });

  test('a category without entries shows the empty state', async () => {
    const freeOnly = PLUGINS.filter((p) => p.is_free);
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog(freeOnly) }] });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      await h.page.click('.filter-tab[data-filter="paid"]');
      assert.equal(await h.page.$$eval('#plugin-list .row', (r) => r.length), 0);
      assert.equal(await h.page.textContent('#plugin-list .empty-icon'), '—');
      assert.equal(await h.page.textContent('#plugin-list .empty p'), 'No plugins in this category.');
      await h.page.click('.filter-tab[data-filter="all"]');
      assert.equal(await h.page.$$eval('#plugin-list .row', (r) => r.length), freeOnly.length);
    } finally {
      await h.close();
    }
  });
});

describe('catalog load', () => {
  test('shows the loading line while the reply is pending', async () => {
    const h = await openSignedIn({ fetch_catalog: [{ hold: true }] });
    try {
      await h.waitForCalls('fetch_catalog', 1);
      assert.equal(await h.page.innerText('#plugin-list'), 'Loading…');
      await h.resolve('fetch_catalog', catalog());
      await h.page.waitForSelector('#plugin-list .row');
    } finally {
      await h.close();
    }
  });

  test('a failure shows the error block, logs it, keeps the entries, and Retry loads again', async () => {
    const failure = 'Request failed (502) <b>bad gateway</b>';
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog() }, { error: failure }] });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      await h.page.click('#refresh-btn');
      await h.page.waitForSelector('#plugin-list .load-error');

      assert.equal(await h.page.textContent('.load-error .error'), 'Could not load plugins');
      assert.equal(await h.page.textContent('.load-error .error-detail'), failure);
      assert.equal(await h.page.$$eval('.load-error b', (n) => n.length), 0);
      assert.ok(h.errorsLogged().includes(`fetch_catalog failed: ${failure}`));
      assert.equal(await h.page.textContent('#vst3-path'), 'Installs to: /Users/mira/Library/Audio/Plug-Ins/VST3');

      // Retry loads the catalog again; no inline handler, which the page's policy forbids.
      assert.equal(await h.page.getAttribute('.load-error button', 'onclick'), null);
      await h.script('fetch_catalog', [{ hold: true }]);
      await h.page.click('.load-error button');
      await h.waitForCalls('fetch_catalog', 3);
      assert.equal(await h.page.innerText('#plugin-list'), 'Loading…');
      await h.reject('fetch_catalog', failure);
      await h.page.waitForSelector('#plugin-list .load-error');

      // The entries of the last good load are still there for the tabs.
      await h.page.click('.filter-tab[data-filter="free"]');
      assert.deepEqual((await readRows(h.page)).map((r) => r.name), ['Ember', 'Grain', 'Tide']);
    } finally {
      await h.close();
    }
  });

  test('overlapping loads: the reply that arrives last wins', async () => {
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog() }] });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      await h.script('fetch_catalog', [{ hold: true }]);
      await h.page.click('#refresh-btn');
      await h.page.click('#refresh-btn');
      await h.waitForCalls('fetch_catalog', 3);

      const first = catalog([PLUGINS[0]], '/first');
      const second = catalog([PLUGINS[1]], '/second');
      // Answer the later call first; the older reply then lands last.
      await h.page.evaluate(([s, f]) => {
        const held = window.__bridge.held;
        held[1].resolve(s);
        held[0].resolve(f);
      }, [second, first]);
      await h.page.waitForFunction(() => document.getElementById('vst3-path').textContent === 'Installs to: /first');
      await h.flush();
      assert.deepEqual((await readRows(h.page)).map((r) => r.name), ['Ember']);
    } finally {
      await h.close();
    }
  });

  test('refresh starts a catalog load and an update check together', async () => {
    const h = await openSignedIn();
    try {
      await h.page.waitForSelector('#plugin-list .row');
      await h.waitForCalls('check_for_update', 1);
      await h.script('fetch_catalog', [{ hold: true }]);
      await h.script('check_for_update', [{ hold: true }]);
      await h.page.click('#refresh-btn');
      await h.waitForCalls('fetch_catalog', 2);
      await h.waitForCalls('check_for_update', 2);
    } finally {
      await h.close();
    }
  });
});

describe('sign-out', () => {
  test('waits for the core, then resets filter, entries and banner and shows sign-in', async () => {
    const update = { version: '0.3.0', notes: '', download_url: 'https://example.com/dl', sha256: '', published_at: '' };
    const h = await openSignedIn({ check_for_update: [{ value: update }], sign_out: [{ hold: true }] });
    try {
      await h.page.waitForSelector('#update-banner:not([hidden])');
      await h.page.click('.filter-tab[data-filter="paid"]');
      await h.page.click('#signout-btn');
      await h.waitForCalls('sign_out', 1);
      assert.deepEqual(await visibleView(h.page), ['plugins']);

      await h.resolve('sign_out', null);
      await h.page.waitForSelector('#signin:not([hidden])');
      assert.deepEqual(await visibleView(h.page), ['signin']);
      assert.equal(await h.page.isHidden('#update-banner'), true);
      assert.deepEqual(await tabNames(h.page), ['all']);

      // The banner's address is forgotten too: Download now opens nothing.
      await h.page.evaluate(() => document.getElementById('update-download-btn').click());
      await h.flush();
      assert.equal((await h.callNames()).includes('open_url'), false);

      // Signing in again with a failing catalog: the old entries are gone.
      await h.script('sign_in', [{ value: ACCOUNT }]);
      await h.script('fetch_catalog', [{ error: 'offline' }]);
      await h.script('check_for_update', [{ value: null }]);
      await h.page.fill('#email', 'mira@example.com');
      await h.page.fill('#password', 'secret');
      await h.page.click('#signin-btn');
      await h.page.waitForSelector('#plugin-list .load-error');
      await h.page.click('.filter-tab[data-filter="all"]');
      assert.equal(await h.page.textContent('#plugin-list .empty p'), 'No plugins in this category.');
    } finally {
      await h.close();
    }
  });

  test('keeps the e-mail field', async () => {
    const h = await rig.open({ replies: { sign_in: [{ value: ACCOUNT }], fetch_catalog: [{ value: catalog() }] } });
    try {
      await h.page.fill('#email', 'mira@example.com');
      await h.page.fill('#password', 'secret');
      await h.page.click('#signin-btn');
      await h.page.waitForSelector('#plugin-list .row');
      await h.page.click('#signout-btn');
      await h.page.waitForSelector('#signin:not([hidden])');
      assert.equal(await h.page.inputValue('#email'), 'mira@example.com');
      assert.equal(await h.page.inputValue('#password'), '');
    } finally {
      await h.close();
    }
  });
});

describe('rows checked against the plug-ins folder', () => {
  const byName = (name) => PLUGINS.find((p) => p.name === name);
  const onDisk = (name, value, extra = {}) => ({ ...byName(name), on_disk: value, ...extra });

  test('"Missing" offers Reinstall; "Found on disk" offers Replace; an unknown state changes nothing', async () => {
    const h = await openSignedIn({
      fetch_catalog: [{ value: catalog([
        onDisk('Ember', false),            // recorded, gone from the folder
        onDisk('Drift', false),            // an update waits, but the bundle is gone
        onDisk('Halo', true),              // there, but not recorded
        onDisk('Grain', null),             // cannot be told
        // Recorded without a product (no record of the bundle): nothing to remove.
        onDisk('Vault', null, { product: '' }),
      ]) }],
    });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      const rows = await readRows(h.page);
      const summary = rows.map((r) => [r.name, r.badges.slice(1), r.buttons.map((b) => b.label)]);
      assert.deepEqual(summary, [
        ['Ember', ['badge missing:Missing'], ['Reinstall', 'Remove']],
        ['Drift', ['badge missing:Missing'], ['Reinstall', 'Remove']],
        ['Halo', ['badge found:Found on disk'], ['Replace']],
        ['Grain', [], ['Install 3.0.0', 'Remove']],
        ['Vault', [], ['—']],
      ]);
      assert.deepEqual(await h.page.$$eval('.meta.disk', (n) => n.map((x) => x.textContent)), [
        'Recorded as installed, but not in the plug-ins folder',
        'Recorded as installed, but not in the plug-ins folder',
        'In the plug-ins folder, but not installed by VELD Hub',
      ]);
      // A missing plug-in is repaired, not counted as an update.
      assert.equal(await h.page.isHidden('#update-all-btn'), true);
    } finally {
      await h.close();
    }
  });

  test('Replace asks first; Reinstall repairs at once', async () => {
    const h = await openSignedIn({
      fetch_catalog: [{ value: catalog([onDisk('Ember', false), onDisk('Halo', true)]) }],
      install_plugin: [{ hold: true }],
    });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      const replace = h.page.locator('.row[data-slug="halo"] [data-role="main"]');
      assert.equal(await replace.getAttribute('aria-label'), 'Replace the Halo found on disk with 0.9.0');
      await replace.click();
      assert.equal(await replace.textContent(), 'Sure?');
      assert.equal(await replace.getAttribute('aria-label'), 'Confirm replacing the Halo found on disk');
      assert.deepEqual((await h.callNames()).filter((n) => n === 'install_plugin'), []);
      await replace.click();
      await h.waitForCalls('install_plugin', 1);

      await h.page.click('.row[data-slug="ember"] [data-role="main"]');
      await h.waitForCalls('install_plugin', 2);
      assert.deepEqual((await h.calls()).filter((c) => c.name === 'install_plugin').map((c) => c.args.plugin.slug),
        ['halo', 'ember']);
    } finally {
      await h.close();
    }
  });
});
