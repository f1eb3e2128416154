'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, ACCOUNT, catalog, rowButton } = require('./harness');

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const OFFLINE = { fetched_at: '2026-12-15T09:30:00Z', error: 'error sending request for url (https://hub.example/api/hub/catalog?platform=mac)' };

function offlineCatalog() {
  return { ...catalog(), offline: OFFLINE };
}

describe('offline', () => {
  test('keeps the last list under a banner, needs the Hub only for installs, and retries by itself', async () => {
    const h = await rig.open({
      replies: {
        restore_session: [{ value: { ...ACCOUNT, offline: OFFLINE } }],
        fetch_catalog: [{ value: offlineCatalog() }, { value: offlineCatalog() }, { value: catalog() }],
        uninstall_plugin: [{ hold: true }],
      },
      clock: true,
    });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      assert.equal(await h.page.isVisible('#offline-banner'), true);
      const shown = await h.page.textContent('#offline-text');
      assert.match(shown, /^Can't reach VELD Hub\. Showing what was last seen at .+\.$/);

      // Installs and updates need the Hub: disabled, saying why. Removal works.
      const drift = rowButton(h.page, 'Drift');
      assert.equal(await drift.isDisabled(), true);
      assert.equal(await drift.getAttribute('title'), "Can't reach VELD Hub: this needs a connection.");
      const remove = rowButton(h.page, 'Ember', 1);
      await remove.click();
      await remove.click();
      await h.waitForCalls('uninstall_plugin', 1);

      // 10 s, then twice as long; the first load that reaches the Hub ends offline mode.
      // (The page's clock started about a second before the test paused it.)
      const loads = async () => (await h.calls()).filter((c) => c.name === 'fetch_catalog').length;
      await h.page.clock.runFor(8000);
      assert.equal(await loads(), 1);
      await h.page.clock.runFor(2000);
      await h.waitForCalls('fetch_catalog', 2);
      await h.page.clock.runFor(17000);
      assert.equal(await loads(), 2, 'the second wait is twice as long');
      await h.page.clock.runFor(3000);
      await h.waitForCalls('fetch_catalog', 3);
      await h.page.waitForSelector('#offline-banner', { state: 'hidden' });
      assert.equal(await rowButton(h.page, 'Drift').isDisabled(), false);
    } finally {
      await h.close();
    }
  });

  test("a load the user asks for starts the same wait again; only the page's own retries make it grow", async () => {
    const h = await rig.openSignedIn({
      restore_session: [{ value: { ...ACCOUNT, offline: OFFLINE } }],
      fetch_catalog: [{ value: offlineCatalog() }],
    }, { clock: true });
    try {
      const loads = async () => (await h.calls()).filter((c) => c.name === 'fetch_catalog').length;
      await h.page.click('#offline-retry-btn');
      await h.waitForCalls('fetch_catalog', 2);
      await h.page.clock.runFor(9500);
      assert.equal(await loads(), 2);
      await h.page.clock.runFor(600);
      await h.waitForCalls('fetch_catalog', 3);
      await h.page.clock.runFor(19000);
      assert.equal(await loads(), 3, 'after a retry of its own, the page waits twice as long');
      await h.page.clock.runFor(1500);
      await h.waitForCalls('fetch_catalog', 4);
    } finally {
      await h.close();
    }
  });
});
