'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, ACCOUNT, PLUGINS, catalog, readRows, row, rowButton } = require('./harness');

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

function openSignedIn(replies = {}, options = {}) {
  return rig.openSignedIn(replies, options);
}

function pluginArgument(name) {
  const entry = PLUGINS.find((p) => p.name === name);
  return { slug: entry.slug, name: entry.name, product: entry.product, latest: entry.latest };
}

function buttonState(locator) {
  return locator.evaluate((b) => ({
    label: b.textContent,
    disabled: b.disabled,
    spinner: b.querySelector('.spinner') !== null,
  }));
}

async function callsOf(h, name) {
  return (await h.calls()).filter((c) => c.name === name);
}

describe('install', () => {
  test('shows a spinner, sends the reduced record and reloads the catalog on success', async () => {
    const h = await openSignedIn({ install_plugin: [{ hold: true }] });
    try {
      const halo = rowButton(h.page, 'Halo');
      await halo.click();
      assert.deepEqual(await buttonState(halo), { label: '', disabled: true, spinner: true });
      assert.deepEqual(await callsOf(h, 'install_plugin'), [
        { name: 'install_plugin', args: { plugin: pluginArgument('Halo') } },
      ]);
      // Only the row in work is locked; another install can start alongside.
      assert.equal(await rowButton(h.page, 'Drift').isEnabled(), true);

      const installed = PLUGINS.map((p) => (p.slug === 'halo' ? { ...p, installed: '0.9.0', state: 'current' } : p));
      await h.script('fetch_catalog', [{ value: catalog(installed) }]);
      await h.resolve('install_plugin', '0.9.0');
      await h.waitForCalls('fetch_catalog', 2);
      await h.page.waitForFunction(() => document.querySelectorAll('#plugin-list .badge.current').length === 2);
      const row = (await readRows(h.page)).find((r) => r.name === 'Halo');
      assert.deepEqual(row.buttons.map((b) => b.label), ['Reinstall', 'Remove']);
    } finally {
      await h.close();
    }
  });

  const DAMAGED = 'Downloaded file failed its integrity check.';
  for (const [name, label, message] of [
    ['Halo', 'Install', 'Halo 0.9.0 could not be installed: the download was damaged.'],
    ['Drift', 'Update', 'Drift 2.1.0 could not be installed: the download was damaged. Drift 2.0.0 is still installed.'],
    ['Ember', 'Reinstall', 'Ember 1.4.0 could not be installed: the download was damaged. Ember 1.4.0 is still installed.'],
  ]) {
    test(`a failed "${label}" gives the label back and says what failed and what is left`, async () => {
      const h = await openSignedIn({ install_plugin: [{ hold: true }] });
      try {
        const rowsBefore = await readRows(h.page);
        const main = rowButton(h.page, name);
        await main.click();
        await h.reject('install_plugin', DAMAGED);
        await h.page.waitForFunction((l) => [...document.querySelectorAll('.action')].some((b) => b.textContent === l && !b.disabled), label);
        assert.deepEqual(await buttonState(main), { label, disabled: false, spinner: false });
        assert.deepEqual(await readRows(h.page), rowsBefore);
        assert.deepEqual(h.errorsLogged(), [`${message}\n\n${DAMAGED}`]);
        assert.equal((await callsOf(h, 'fetch_catalog')).length, 1);
        // The row shows it until its next action, the core's text under "Details".
        const failure = row(h.page, name).locator('.row-failure');
        assert.equal(await failure.locator('.error').textContent(), message);
        assert.equal(await failure.locator('details').getAttribute('open'), null);
        await failure.locator('summary').click();
        assert.equal(await failure.locator('details .error-detail').textContent(), DAMAGED);
        await h.page.click('#refresh-btn');
        await h.waitForCalls('fetch_catalog', 2);
        await h.flush();
        assert.equal(await failure.count(), 1, 'a reload keeps it');
        await main.click();
        assert.equal(await failure.count(), 0, 'the next action clears it');
      } finally {
        await h.close();
      }
    });
  }

  test('plain words for the core\'s failures; texts it does not know keep the core\'s own under Details', async () => {
    const cases = [
      ['Not signed in.', 'you are not signed in'],
      ['error sending request for url (https://hub.tarnwick.com/api/hub/download?slug=halo)', 'the Hub could not be reached'],
      ['error decoding response body', 'the download broke off'],
      ['Request failed (503 Service Unavailable)', 'the Hub refused the request'],
      ['invalid Zip archive: Could not find central directory end', 'the download is not a usable plug-in archive'],
      ['no .vst3 bundle inside the download', 'the download is not a usable plug-in archive'],
      ['No space left on device (os error 28)', 'the disk is full'],
      ['Subscription required.', 'something went wrong'],
    ];
    const h = await openSignedIn({ install_plugin: cases.map(([error]) => ({ error })) });
    try {
      for (const [text, reason] of cases) {
        await rowButton(h.page, 'Halo').click();
        await h.page.waitForFunction((t) => document.querySelector('.row-failure .error-detail')?.textContent === t, text);
        assert.equal(await row(h.page, 'Halo').locator('.row-failure .error').textContent(),
          `Halo 0.9.0 could not be installed: ${reason}.`, text);
      }
    } finally {
      await h.close();
    }
  });

  for (const [action, start, text] of [
    ['install', (h) => rowButton(h.page, 'Halo').click(),
      'Halo 0.9.0 could not be installed: the download was damaged.\n\nDownloaded file failed its integrity check.'],
    ['removal', async (h) => {
      await rowButton(h.page, 'Drift', 1).click();
      await rowButton(h.page, 'Drift', 1).click();
    }, 'Drift could not be removed: the plug-ins folder could not be written.\n\nPermission denied (os error 13)'],
  ]) {
    test(`a failed ${action} goes to the shell's message dialog when it offers one`, async () => {
      const h = await openSignedIn({
        install_plugin: [{ error: 'Downloaded file failed its integrity check.' }],
        uninstall_plugin: [{ error: 'Permission denied (os error 13)' }],
      }, { dialog: true });
      try {
        await start(h);
        await h.page.waitForFunction(() => window.__dialogMessages.length === 1);
        assert.deepEqual(await h.dialogMessages(), [{ text, opts: { title: 'VELD Hub', kind: 'error' } }]);
        assert.deepEqual(h.errorsLogged(), []);
      } finally {
        await h.close();
      }
    });
  }
});

describe('remove', () => {
  test('arms on the first click and disarms after 3000 ms without removing', async () => {
    const h = await openSignedIn({}, { clock: true });
    try {
      const remove = rowButton(h.page, 'Drift', 1);
      await remove.click();
      assert.equal(await remove.textContent(), 'Sure?');
      await h.page.clock.runFor(2999);
      assert.equal(await remove.textContent(), 'Sure?');
      await h.page.clock.runFor(1);
      assert.equal(await remove.textContent(), 'Remove');

      // A click after the disarm only arms again.
      await remove.click();
      assert.equal(await remove.textContent(), 'Sure?');
      assert.deepEqual(await callsOf(h, 'uninstall_plugin'), []);
    } finally {
      await h.close();
    }
  });

  test('a second click removes, keeps "Removing…" until the reply, then reloads', async () => {
    const h = await openSignedIn({ uninstall_plugin: [{ hold: true }] }, { clock: true });
    try {
      const remove = rowButton(h.page, 'Vault', 1);
      await remove.click();
      await remove.click();
      assert.deepEqual(await buttonState(remove), { label: 'Removing…', disabled: true, spinner: false });
      assert.deepEqual(await callsOf(h, 'uninstall_plugin'), [
        { name: 'uninstall_plugin', args: { plugin: pluginArgument('Vault') } },
      ]);
      // The disarm timer must not relabel a button whose removal is running.
      await h.page.clock.runFor(5000);
      assert.equal(await remove.textContent(), 'Removing…');

      await h.script('fetch_catalog', [{ value: catalog(PLUGINS.filter((p) => p.slug !== 'vault')) }]);
      await h.resolve('uninstall_plugin', null);
      await h.waitForCalls('fetch_catalog', 2);
      await h.page.waitForFunction((n) => document.querySelectorAll('#plugin-list .row').length === n, PLUGINS.length - 1);
    } finally {
      await h.close();
    }
  });

  test('a failure restores "Remove", disarmed, and reports the error', async () => {
    const h = await openSignedIn({ uninstall_plugin: [{ hold: true }] }, { clock: true });
    try {
      const remove = rowButton(h.page, 'Ember', 1);
      await remove.click();
      await remove.click();
      await h.reject('uninstall_plugin', 'Permission denied (os error 13)');
      await h.page.waitForFunction(() => [...document.querySelectorAll('.remove')].every((b) => !b.disabled));
      assert.deepEqual(await buttonState(remove), { label: 'Remove', disabled: false, spinner: false });
      assert.deepEqual(h.errorsLogged(), [
        'Ember could not be removed: the plug-ins folder could not be written.\n\nPermission denied (os error 13)',
      ]);

      await remove.click();
      assert.equal(await remove.textContent(), 'Sure?');
      assert.equal((await callsOf(h, 'uninstall_plugin')).length, 1);
    } finally {
      await h.close();
    }
  });
});

describe('one action at a time per row', () => {
  test('while a row installs it offers Cancel instead of "Remove"; while it is removed its install is disabled', async () => {
    const h = await openSignedIn({ install_plugin: [{ hold: true }], uninstall_plugin: [{ hold: true }] });
    try {
      const labels = async (name) => (await readRows(h.page)).find((r) => r.name === name)
        .buttons.map((b) => [b.label, b.disabled]);
      await rowButton(h.page, 'Ember').click();
      assert.deepEqual(await labels('Ember'), [['', true], ['Cancel', false]]);
      await rowButton(h.page, 'Drift', 1).click();
      await rowButton(h.page, 'Drift', 1).click();
      assert.deepEqual(await labels('Drift'), [['Update', true], ['Removing…', true]]);

      // A reload in the middle keeps both rows locked.
      await h.page.click('#refresh-btn');
      await h.waitForCalls('fetch_catalog', 2);
      await h.flush();
      assert.deepEqual(await labels('Ember'), [['', true], ['Cancel', false]]);
      assert.deepEqual(await labels('Drift'), [['Update', true], ['Removing…', true]]);

      await h.reject('install_plugin', 'Request failed (500)');
      await h.reject('uninstall_plugin', 'Permission denied (os error 13)');
      await h.page.waitForFunction(() => [...document.querySelectorAll('.actions button')].every((b) => b.textContent === '—' || !b.disabled));
      assert.deepEqual(await labels('Ember'), [['Reinstall', false], ['Remove', false]]);
      assert.deepEqual(await labels('Drift'), [['Update', false], ['Remove', false]]);
    } finally {
      await h.close();
    }
  });
});

describe('update banner', () => {
  const update = (fields) => ({
    version: '0.3.0',
    notes: '',
    download_url: 'https://hub.example.com/veld-hub/0.3.0',
    sha256: 'ab12',
    published_at: '2024-05-01T10:00:00Z',
    ...fields,
  });

  for (const [label, notes, text] of [
    ['with notes', 'Faster start-up.', 'VELD Hub 0.3.0 is available — Faster start-up.'],
    ['without notes', '', 'VELD Hub 0.3.0 is available'],
  ]) {
    test(`shows the version ${label}; Download opens the address and the banner stays`, async () => {
      const h = await openSignedIn({ check_for_update: [{ value: update({ notes }) }] });
      try {
        await h.page.waitForSelector('#update-banner:not([hidden])');
        assert.equal(await h.page.textContent('#update-text'), text);
        await h.page.click('#update-download-btn');
        await h.waitForCalls('open_url', 1);
        assert.deepEqual(await callsOf(h, 'open_url'), [
          { name: 'open_url', args: { url: 'https://hub.example.com/veld-hub/0.3.0' } },
        ]);
        assert.equal(await h.page.isVisible('#update-banner'), true);
      } finally {
        await h.close();
      }
    });
  }

  for (const [label, reply] of [['a null result', { value: null }], ['a rejection', { error: 'Request failed (500)' }]]) {
    test(`${label} shows nothing and hides nothing`, async () => {
      const h = await openSignedIn({ check_for_update: [reply] });
      try {
        await h.waitForCalls('check_for_update', 1);
        await h.flush();
        assert.equal(await h.page.isHidden('#update-banner'), true);
        assert.deepEqual(h.errorsLogged(), []);

        // Once shown, a later empty answer leaves the banner up.
        await h.script('check_for_update', [{ value: update() }]);
        await h.page.click('#refresh-btn');
        await h.page.waitForSelector('#update-banner:not([hidden])');
        await h.script('check_for_update', [reply]);
        await h.page.click('#refresh-btn');
        await h.waitForCalls('check_for_update', 3);
        await h.flush();
        assert.equal(await h.page.isVisible('#update-banner'), true);
        assert.equal(await h.page.textContent('#update-text'), 'VELD Hub 0.3.0 is available');
      } finally {
        await h.close();
      }
    });
  }

  test('✕ hides the banner but keeps the address; a later update shows it again with its own', async () => {
    const h = await openSignedIn({
      check_for_update: [{ value: update() }],
      open_url: [{ error: 'Only https URLs are permitted.' }],
    });
    try {
      await h.page.waitForSelector('#update-banner:not([hidden])');
      await h.page.click('#update-dismiss-btn');
      assert.equal(await h.page.isHidden('#update-banner'), true);
      await h.page.evaluate(() => document.getElementById('update-download-btn').click());
      await h.waitForCalls('open_url', 1);

      await h.script('check_for_update', [{ value: update({ version: '0.4.0', download_url: 'https://hub.example.com/0.4.0' }) }]);
      await h.page.click('#refresh-btn');
      await h.page.waitForSelector('#update-banner:not([hidden])');
      assert.equal(await h.page.textContent('#update-text'), 'VELD Hub 0.4.0 is available');
      await h.page.click('#update-download-btn');
      await h.waitForCalls('open_url', 2);
      assert.deepEqual((await callsOf(h, 'open_url')).map((c) => c.args.url), [
        'https://hub.example.com/veld-hub/0.3.0',
        'https://hub.example.com/0.4.0',
      ]);
      // The launcher's failures are not shown.
      assert.deepEqual(h.errorsLogged(), []);
      assert.deepEqual(h.pageErrors, []);
    } finally {
      await h.close();
    }
  });
});

// ---- download progress and Update all ------------------------------------------

const progress = (received, total) => ({ value: { received, total } });

// The progress figure shown in the main button of the row of `slug`, or null.
function progressOf(h, slug) {
  return h.page.evaluate((s) => {
    const row = [...document.querySelectorAll('#plugin-list .row')].find((r) => r.dataset.slug === s);
    const label = row && row.querySelector('.action .progress');
    return label ? label.textContent : null;
  }, slug);
}

function waitForProgress(h, slug, text) {
  return h.page.waitForFunction(([s, t]) => {
    const row = [...document.querySelectorAll('#plugin-list .row')].find((r) => r.dataset.slug === s);
    const label = row && row.querySelector('.action .progress');
    return label !== null && label !== undefined && label.textContent === t;
  }, [slug, text]);
}

describe('install progress', () => {
  test('polls every 250 ms while the install runs, shows 0 → 100 % and stops when it settles', async () => {
    const h = await openSignedIn({
      install_plugin: [{ hold: true }],
      // Not started yet, then the download moving, then over while the files are put in place.
      install_progress: [{ value: null }, progress(0, 4000), progress(1000, 4000), progress(3999, 4000),
        progress(4000, 4000), { value: null }],
    }, { clock: true });
    try {
      const halo = rowButton(h.page, 'Halo');
      await halo.click();
      assert.deepEqual(await callsOf(h, 'install_progress'), []);
      for (const shown of ['', '0%', '25%', '99%', '100%', '100%']) {
        await h.page.clock.runFor(250);
        await waitForProgress(h, 'halo', shown);
        assert.deepEqual(await buttonState(halo), { label: shown, disabled: true, spinner: true });
      }
      const polls = await callsOf(h, 'install_progress');
      assert.equal(polls.length, 6);
      assert.deepEqual(polls[0].args, { slug: 'halo' });

      await h.resolve('install_plugin', '0.9.0');
      await h.waitForCalls('fetch_catalog', 2);
      await h.page.clock.runFor(2000);
      assert.equal((await callsOf(h, 'install_progress')).length, 6);
      assert.deepEqual(h.errorsLogged(), []);
    } finally {
      await h.close();
    }
  });

  test('an unknown length shows the bytes received; odd replies never pass 100 %', async () => {
    const cases = [
      [{ received: 13002342, total: null }, '12.4 MB'],
      [{ received: 52428 }, '0.0 MB'],
      [{ received: 700, total: 0 }, '0.0 MB'],
      [{ received: 5000, total: 4000 }, '100%'],
      [{ received: 1, total: 3 }, '33%'],
    ];
    const h = await openSignedIn({
      install_plugin: [{ hold: true }],
      install_progress: cases.map(([value]) => ({ value })),
    }, { clock: true });
    try {
      await rowButton(h.page, 'Drift').click();
      for (const [reply, shown] of cases) {
        await h.page.clock.runFor(250);
        await waitForProgress(h, 'drift', shown).catch(async () => {
          assert.fail(`${JSON.stringify(reply)} showed ${JSON.stringify(await progressOf(h, 'drift'))}, not ${shown}`);
        });
      }
    } finally {
      await h.close();
    }
  });

  test('a failing poll, as from a core without the command, leaves the plain spinner and the install going', async () => {
    const h = await openSignedIn({
      install_plugin: [{ hold: true }],
      install_progress: [progress(1, 4), { error: 'Command install_progress not found' }],
    }, { clock: true });
    try {
      const halo = rowButton(h.page, 'Halo');
      await halo.click();
      await h.page.clock.runFor(250);
      await waitForProgress(h, 'halo', '25%');
      await h.page.clock.runFor(250);
      await waitForProgress(h, 'halo', '');
      await h.page.clock.runFor(2000);
      assert.equal((await callsOf(h, 'install_progress')).length, 2);
      assert.deepEqual(await buttonState(halo), { label: '', disabled: true, spinner: true });

      await h.reject('install_plugin', 'Request failed (500)');
      await h.page.waitForFunction(() => [...document.querySelectorAll('.action')].some((b) => b.textContent === 'Install' && !b.disabled));
      // The poll's failure is no failure of the user's action: only the install's is reported.
      assert.deepEqual(h.errorsLogged(), ['Halo 0.9.0 could not be installed: the Hub refused the request.\n\nRequest failed (500)']);
    } finally {
      await h.close();
    }
  });

  test('a reload while rows are in work keeps them in work, with their progress', async () => {
    const h = await openSignedIn({
      install_plugin: [{ hold: true }],
      uninstall_plugin: [{ hold: true }],
      install_progress: [progress(1, 4), progress(2, 4)],
    }, { clock: true });
    try {
      await rowButton(h.page, 'Halo').click();
      await rowButton(h.page, 'Drift', 1).click();
      await rowButton(h.page, 'Drift', 1).click();
      await h.page.clock.runFor(250);
      await waitForProgress(h, 'halo', '25%');

      await h.page.click('#refresh-btn');
      await h.waitForCalls('fetch_catalog', 2);
      await h.flush();
      const inWork = async () => (await readRows(h.page))
        .filter((r) => ['Halo', 'Drift'].includes(r.name))
        .map((r) => r.buttons.map((b) => [b.label, b.disabled]));
      assert.deepEqual(await inWork(), [
        [['Update', true], ['Removing…', true]],
        [['25%', true], ['Cancel', false]],
      ]);
      // The redrawn button is the one the next poll updates.
      await h.page.clock.runFor(250);
      await waitForProgress(h, 'halo', '50%');

      await h.reject('install_plugin', 'No space left on device (os error 28)');
      await h.reject('uninstall_plugin', 'Permission denied (os error 13)');
      await h.page.waitForFunction(() => [...document.querySelectorAll('.action')].every((b) => b.textContent !== 'Removing…'));
      await h.flush();
      assert.deepEqual(await inWork(), [
        [['Update', false], ['Remove', false]],
        [['Install', false]],
      ]);
      assert.deepEqual(h.errorsLogged(), [
        'Halo 0.9.0 could not be installed: the disk is full.\n\nNo space left on device (os error 28)',
        'Drift could not be removed: the plug-ins folder could not be written.\n\nPermission denied (os error 13)',
      ]);
    } finally {
      await h.close();
    }
  });
});

describe('update all', () => {
  // Ember, Drift and Grain wait for updates; Halo reads "Install".
  const THREE_UPDATES = PLUGINS.map((p) => {
    if (p.slug === 'ember') return { ...p, installed: '1.3.0', state: 'update' };
    if (p.slug === 'grain') return { ...p, installed: '2.9.0', state: 'update' };
    return p;
  });
  const installedNow = (plugins, slug) => plugins.map((p) => (p.slug === slug
    ? { ...p, installed: p.latest.version, state: 'current' } : p));

  function updateAllButton(h) {
    return h.page.$eval('#update-all-btn', (b) => ({
      hidden: b.hidden, disabled: b.disabled, label: b.textContent, place: b.parentElement.className,
    }));
  }

  async function summary(h) {
    await h.page.waitForSelector('#queue-summary:not([hidden])');
    return h.page.evaluate(() => ({
      text: document.getElementById('queue-summary-text').textContent,
      retry: !document.getElementById('retry-failed-btn').hidden,
    }));
  }

  test('counts every waiting update whatever the tab, and leaves out older builds', async () => {
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog(THREE_UPDATES) }] });
    try {
      assert.deepEqual(await updateAllButton(h), { hidden: false, disabled: false, label: 'Update all (3)', place: 'hero-right' });
      // Drift is paid; Ember and Grain are free: the count stays on every tab.
      await h.page.click('.filter-tab[data-filter="paid"]');
      assert.equal((await updateAllButton(h)).label, 'Update all (3)');

      // Grain's offer older than what is installed is no update: two are left.
      const older = THREE_UPDATES.map((p) => (p.slug === 'grain' ? { ...p, installed: '3.1.0' } : p));
      await h.script('fetch_catalog', [{ value: catalog(older) }]);
      await h.page.click('#refresh-btn');
      await h.page.waitForFunction(() => document.getElementById('update-all-btn').textContent === 'Update all (2)');

      await h.script('fetch_catalog', [{ error: 'Request failed (502)' }]);
      await h.page.click('#refresh-btn');
      await h.page.waitForSelector('.load-error');
      assert.equal((await updateAllButton(h)).hidden, true, 'no rows to follow a run on');

      await h.script('fetch_catalog', [{ value: catalog() }]);
      await h.page.click('.load-error .retry');
      await h.page.waitForSelector('#plugin-list .row');
      assert.equal((await updateAllButton(h)).hidden, true, 'one update alone');
    } finally {
      await h.close();
    }
  });

  test('runs as a queue: its place in the header, the active row in view, one summary, "Retry failed"', async () => {
    const h = await openSignedIn({
      fetch_catalog: [{ value: catalog(THREE_UPDATES) }],
      install_plugin: [{ hold: true }],
      install_progress: [progress(1, 2)],
    }, { dialog: true, viewport: { width: 760, height: 400 } });
    try {
      // From the Paid tab: the run shows every row it updates.
      await h.page.click('.filter-tab[data-filter="paid"]');
      await h.page.click('#update-all-btn');
      assert.equal(await h.page.getAttribute('.filter-tab[data-filter="all"]', 'aria-selected'), 'true');
      assert.deepEqual(await updateAllButton(h), { hidden: false, disabled: true, label: 'Updating 1 of 3', place: 'hero-right' });

      await waitForProgress(h, 'ember', '50%');
      const installs = async () => (await callsOf(h, 'install_plugin')).map((c) => c.args.plugin.slug);
      assert.deepEqual(await installs(), ['ember']);
      await h.script('fetch_catalog', [{ value: catalog(installedNow(THREE_UPDATES, 'ember')) }]);
      await h.resolve('install_plugin', '1.4.0');

      // Drift fails its digest: shown on its row, no dialog, and the run goes on.
      await waitForProgress(h, 'drift', '50%');
      assert.equal((await updateAllButton(h)).label, 'Updating 2 of 3');
      await h.reject('install_plugin', 'Downloaded file failed its integrity check.');

      await waitForProgress(h, 'grain', '50%');
      assert.equal((await updateAllButton(h)).label, 'Updating 3 of 3');
      // Grain is the last row, below the fold of this short window: brought into view.
      const inView = await h.page.evaluate(() => {
        const list = document.getElementById('plugin-list').getBoundingClientRect();
        const row = [...document.querySelectorAll('#plugin-list .row')].find((r) => r.dataset.slug === 'grain').getBoundingClientRect();
        return row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
      });
      assert.equal(inView, true);
      const done = installedNow(installedNow(THREE_UPDATES, 'ember'), 'grain');
      await h.script('fetch_catalog', [{ value: catalog(done) }]);
      await h.resolve('install_plugin', '3.0.0');

      assert.deepEqual(await summary(h), { text: '2 updated, 1 failed: Drift — the download was damaged', retry: true });
      assert.deepEqual(await h.dialogMessages(), []);
      assert.equal(await row(h.page, 'Drift').locator('.row-failure .error').textContent(),
        'Drift 2.1.0 could not be installed: the download was damaged. Drift 2.0.0 is still installed.');
      await h.page.waitForFunction(() => document.getElementById('update-all-btn').hidden);
      assert.deepEqual(await installs(), ['ember', 'drift', 'grain']);

      // Retry failed: a run of the failed rows only.
      await h.page.click('#retry-failed-btn');
      assert.equal(await h.page.isHidden('#queue-summary'), true);
      assert.deepEqual(await updateAllButton(h), { hidden: false, disabled: true, label: 'Updating 1 of 1', place: 'hero-right' });
      await h.script('fetch_catalog', [{ value: catalog(installedNow(done, 'drift')) }]);
      await h.resolve('install_plugin', '2.1.0');
      assert.deepEqual(await summary(h), { text: '1 updated', retry: false });
      assert.deepEqual(await installs(), ['ember', 'drift', 'grain', 'drift']);
    } finally {
      await h.close();
    }
  });

  test('Cancel on the row in work stops the rest of the queue', async () => {
    const h = await openSignedIn({
      fetch_catalog: [{ value: catalog(THREE_UPDATES) }],
      install_plugin: [{ hold: true }],
      cancel_install: [{ value: true }],
    });
    try {
      await h.page.click('#update-all-btn');
      await h.waitForCalls('install_plugin', 1);
      await rowButton(h.page, 'Ember', 1).click();
      await h.waitForCalls('cancel_install', 1);
      await h.reject('install_plugin', 'Download cancelled.');
      assert.deepEqual(await summary(h), { text: '3 cancelled', retry: false });
      assert.deepEqual((await callsOf(h, 'install_plugin')).map((c) => c.args.plugin.slug), ['ember']);
      assert.deepEqual(await updateAllButton(h), { hidden: false, disabled: false, label: 'Update all (3)', place: 'hero-right' });
    } finally {
      await h.close();
    }
  });

  test('signing out ends the run: nothing of it continues in the next session', async () => {
    const h = await openSignedIn({
      fetch_catalog: [{ value: catalog(THREE_UPDATES) }],
      install_plugin: [{ hold: true }],
      sign_in: [{ value: ACCOUNT }],
    });
    try {
      await h.page.click('#update-all-btn');
      await h.waitForCalls('install_plugin', 1);
      await h.page.click('#signout-btn');
      await h.page.waitForSelector('#signin:not([hidden])');
      await h.page.fill('#email', ACCOUNT.email);
      await h.page.fill('#password', 'secret');
      await h.page.click('#signin-btn');
      await h.page.waitForSelector('#plugin-list .row');
      const loads = (await callsOf(h, 'fetch_catalog')).length;

      await h.resolve('install_plugin', '1.4.0');
      await h.flush();
      await h.flush();
      assert.deepEqual((await callsOf(h, 'install_plugin')).map((c) => c.args.plugin.slug), ['ember']);
      assert.equal((await callsOf(h, 'fetch_catalog')).length, loads);
      assert.equal(await h.page.isHidden('#queue-summary'), true);
      assert.deepEqual(await updateAllButton(h), { hidden: false, disabled: false, label: 'Update all (3)', place: 'hero-right' });
    } finally {
      await h.close();
    }
  });

  test('skips rows with an install or a removal already running', async () => {
    const h = await openSignedIn({
      fetch_catalog: [{ value: catalog(THREE_UPDATES) }],
      install_plugin: [{ hold: true }],
      uninstall_plugin: [{ hold: true }],
    });
    try {
      await rowButton(h.page, 'Ember').click();
      await rowButton(h.page, 'Grain', 1).click();
      await rowButton(h.page, 'Grain', 1).click();
      await h.page.click('#update-all-btn');
      await h.waitForCalls('install_plugin', 2);
      await h.flush();
      assert.deepEqual((await callsOf(h, 'install_plugin')).map((c) => c.args.plugin.slug), ['ember', 'drift']);
      // A click on the disabled button starts no second run.
      await h.page.evaluate(() => document.getElementById('update-all-btn').click());
      await h.flush();
      assert.equal((await callsOf(h, 'install_plugin')).length, 2);
    } finally {
      await h.close();
    }
  });
});
