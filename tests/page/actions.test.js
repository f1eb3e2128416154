'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, ACCOUNT, PLUGINS, catalog, readRows, rowButton } = require('./harness');

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

async function openSignedIn(replies = {}, options = {}) {
  const h = await rig.open({
    replies: { restore_session: [{ value: ACCOUNT }], fetch_catalog: [{ value: catalog() }], ...replies },
    ...options,
  });
  await h.page.waitForSelector('#plugin-list .row');
  return h;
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

  for (const [name, label] of [['Halo', 'Install'], ['Drift', 'Update'], ['Ember', 'Reinstall']]) {
    test(`a failed "${label}" gives the label back and reports the error`, async () => {
      const h = await openSignedIn({ install_plugin: [{ hold: true }] });
      try {
        const rowsBefore = await readRows(h.page);
        const main = rowButton(h.page, name);
        await main.click();
        await h.reject('install_plugin', 'Digest mismatch');
        await h.page.waitForFunction((l) => [...document.querySelectorAll('.action')].some((b) => b.textContent === l && !b.disabled), label);
        assert.deepEqual(await buttonState(main), { label, disabled: false, spinner: false });
        assert.deepEqual(await readRows(h.page), rowsBefore);
        assert.deepEqual(h.errorsLogged(), ['Install failed: Digest mismatch']);
        assert.equal((await callsOf(h, 'fetch_catalog')).length, 1);
      } finally {
        await h.close();
      }
    });
  }

  test('failures go to the shell\'s message dialog when it offers one', async () => {
    const h = await openSignedIn({ install_plugin: [{ error: 'Not signed in.' }] }, { dialog: true });
    try {
      await rowButton(h.page, 'Halo').click();
      await h.page.waitForFunction(() => window.__dialogMessages.length === 1);
      const [message] = await h.page.evaluate(() => window.__dialogMessages);
      assert.equal(message.text, 'Install failed: Not signed in.');
      assert.deepEqual(h.errorsLogged(), []);
    } finally {
      await h.close();
    }
  });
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
      assert.deepEqual(h.errorsLogged(), ['Remove failed: Permission denied (os error 13)']);

      await remove.click();
      assert.equal(await remove.textContent(), 'Sure?');
      assert.equal((await callsOf(h, 'uninstall_plugin')).length, 1);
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
