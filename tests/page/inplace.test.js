'use strict';
// Reloads that keep the list in place, Cancel, and the smaller touches of the list and banner.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, ACCOUNT, PLUGINS, catalog, latest, readRows, row, rowButton } = require('./harness');

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

// Enough rows that a short window scrolls.
const MANY = Array.from({ length: 12 }, (_, i) => ({
  slug: `p${i}`, name: `VELD P${i}`, product: `VELD P${i}`, is_free: i % 2 === 0,
  latest: latest({ version: '1.0.0' }), installed: i % 3 === 0 ? '1.0.0' : null,
  state: i % 3 === 0 ? 'current' : 'install',
}));

function openSignedIn(replies = {}, options = {}) {
  return rig.openSignedIn(replies, options);
}

async function callsOf(h, name) {
  return (await h.calls()).filter((c) => c.name === name);
}

// Which row and control has focus, and how far the list is scrolled.
function place(h) {
  return h.page.evaluate(() => {
    const a = document.activeElement;
    const r = a && a.closest('.row');
    return {
      slug: r ? r.dataset.slug : null,
      label: a ? a.textContent : null,
      scroll: document.getElementById('plugin-list').scrollTop,
    };
  });
}

describe('reloads keep the list in place', () => {
  test('scroll and focus survive ↻; "Loading…" is only for a first load', async () => {
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog(MANY) }] }, { viewport: { width: 760, height: 560 } });
    try {
      await rowButton(h.page, 'VELD P7').focus();
      await h.page.$eval('#plugin-list', (l) => { l.scrollTop = 300; });
      const before = await place(h);
      assert.deepEqual(before, { slug: 'p7', label: 'Install', scroll: 300 });

      await h.script('fetch_catalog', [{ hold: true }]);
      await h.page.keyboard.press('Control+r');
      await h.waitForCalls('fetch_catalog', 2);
      assert.equal(await h.page.$$eval('#plugin-list .loading', (n) => n.length), 0, 'the list stays while it reloads');
      assert.equal((await readRows(h.page)).length, MANY.length);
      await h.resolve('fetch_catalog', catalog(MANY));
      await h.flush();
      assert.deepEqual(await place(h), before);
      assert.equal(await h.page.evaluate(() => document.getElementById('plugin-list').getAttribute('aria-busy')), null);
    } finally {
      await h.close();
    }
  });

  test('focus moves to the nearest successor when its row goes, and to the row\'s next control when its own goes', async () => {
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog(MANY) }], uninstall_plugin: [{ hold: true }] });
    try {
      // P3 is installed: remove it; its row goes with the reload.
      const remove = rowButton(h.page, 'VELD P3', 1);
      await remove.click();
      await remove.click();
      // Its buttons are disabled while it goes: focus stays on the row.
      assert.deepEqual(await place(h), { slug: 'p3', label: (await row(h.page, 'VELD P3').textContent()), scroll: 0 });
      await h.script('fetch_catalog', [{ value: catalog(MANY.filter((p) => p.slug !== 'p3')) }]);
      await h.resolve('uninstall_plugin', null);
      await h.waitForCalls('fetch_catalog', 2);
      await h.page.waitForFunction(() => document.querySelectorAll('#plugin-list .row').length === 11);
      assert.equal((await place(h)).slug, 'p4');
      assert.equal((await place(h)).label, 'Install');
    } finally {
      await h.close();
    }
  });
});

describe('cancel', () => {
  test('while downloading: Cancel asks the core, and the row goes back as it was with nothing reported', async () => {
    const h = await openSignedIn({ install_plugin: [{ hold: true }], cancel_install: [{ value: true }] }, { dialog: true });
    try {
      const rowsBefore = await readRows(h.page);
      await rowButton(h.page, 'Drift').click();
      const cancel = rowButton(h.page, 'Drift', 1);
      assert.equal(await cancel.textContent(), 'Cancel');
      assert.equal(await cancel.getAttribute('aria-label'), 'Cancel download of Drift');
      // Focus follows to Cancel when the clicked button turns into the spinner.
      assert.equal(await h.page.evaluate(() => document.activeElement.textContent), 'Cancel');
      await cancel.click();
      assert.deepEqual(await callsOf(h, 'cancel_install'), [{ name: 'cancel_install', args: { slug: 'drift' } }]);
      await h.flush();
      assert.deepEqual([await cancel.textContent(), await cancel.isDisabled()], ['Cancelling…', true]);
      await h.reject('install_plugin', 'Download cancelled.');
      await h.page.waitForFunction(() => !document.querySelector('.spinner'));
      assert.deepEqual(await readRows(h.page), rowsBefore);
      assert.equal(await row(h.page, 'Drift').locator('.row-failure').count(), 0);
      assert.deepEqual(await h.dialogMessages(), []);
      assert.equal((await callsOf(h, 'fetch_catalog')).length, 1, 'nothing changed, nothing to reload');
    } finally {
      await h.close();
    }
  });

  test('too late, once the files are being put in place: the row says so and the install finishes', async () => {
    const h = await openSignedIn({ install_plugin: [{ hold: true }], cancel_install: [{ value: false }] });
    try {
      await rowButton(h.page, 'Halo').click();
      await rowButton(h.page, 'Halo', 1).click();
      await h.page.waitForFunction(() => [...document.querySelectorAll('.cancel')].some((b) => b.textContent === 'Finishing…' && b.disabled));
      const installed = PLUGINS.map((p) => (p.slug === 'halo' ? { ...p, installed: '0.9.0', state: 'current' } : p));
      await h.script('fetch_catalog', [{ value: catalog(installed) }]);
      await h.resolve('install_plugin', '0.9.0');
      await h.waitForCalls('fetch_catalog', 2);
      await h.page.waitForFunction(() => document.querySelectorAll('#plugin-list .badge.current').length === 2);
      assert.deepEqual((await readRows(h.page)).find((r) => r.name === 'Halo').buttons.map((b) => b.label), ['Reinstall', 'Remove']);
    } finally {
      await h.close();
    }
  });
});

describe('smaller touches', () => {
  test('"Sure?" keeps the width of "Remove"; the list is at most 960 px wide and centred', async () => {
    const h = await openSignedIn({}, { viewport: { width: 1400, height: 700 } });
    try {
      const remove = rowButton(h.page, 'Drift', 1);
      const main = rowButton(h.page, 'Drift', 0);
      const widthBefore = (await remove.boundingBox()).width;
      const mainX = (await main.boundingBox()).x;
      await remove.click();
      assert.equal(await remove.textContent(), 'Sure?');
      assert.equal((await remove.boundingBox()).width, widthBefore);
      assert.equal((await main.boundingBox()).x, mainX, 'the neighbour stays put');

      const box = await row(h.page, 'Drift').boundingBox();
      assert.equal(box.width, 960);
      assert.ok(Math.abs(box.x + box.width / 2 - 700) <= 8, `centred: ${box.x}`);
    } finally {
      await h.close();
    }
  });

  test('a dismissed banner stays dismissed for that version; a newer version shows again', async () => {
    const update = (version) => ({ value: { version, notes: '', download_url: `https://hub.example.com/${version}`, sha256: '', published_at: '' } });
    const h = await openSignedIn({ check_for_update: [update('0.3.0')] });
    try {
      await h.page.waitForSelector('#update-banner:not([hidden])');
      await h.page.click('#update-dismiss-btn');
      await h.page.click('#refresh-btn');
      await h.waitForCalls('check_for_update', 2);
      await h.flush();
      assert.equal(await h.page.isHidden('#update-banner'), true);
      await h.script('check_for_update', [update('0.4.0')]);
      await h.page.click('#refresh-btn');
      await h.page.waitForSelector('#update-banner:not([hidden])');
      assert.equal(await h.page.textContent('#update-text'), 'VELD Hub 0.4.0 is available');
    } finally {
      await h.close();
    }
  });
});
