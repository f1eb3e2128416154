'use strict';
// What a screen reader gets: Chromium's accessibility tree, live regions, focus and contrast.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, ACCOUNT, PLUGINS, catalog, rowButton } = require('./harness');

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const UPDATE = { version: '0.3.0', notes: '', download_url: 'https://hub.example.com/0.3.0', sha256: '', published_at: '' };

function openSignedIn(replies = {}, options = {}) {
  return rig.openSignedIn({ check_for_update: [{ value: UPDATE }], ...replies }, options);
}

// The page's accessibility tree as Chromium builds it: [{role, name, props}] of the nodes it
// exposes.
async function axNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter((n) => !n.ignored).map((n) => ({
    role: n.role && n.role.value,
    name: n.name ? n.name.value : '',
    props: Object.fromEntries((n.properties || []).map((p) => [p.name, p.value.value])),
  }));
}

// WCAG contrast of two sRGB colours.
function contrast(a, b) {
  const lum = ([r, g, bl]) => {
    const lin = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(bl);
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

describe('accessibility', () => {
  test('every control has a name that says what it does, to which plug-in', async () => {
    const h = await openSignedIn({ fetch_catalog: [{ value: catalog(PLUGINS.map((p) => (p.slug === 'halo' ? { ...p, installed: '0.8.0', state: 'update' } : p))) }] });
    try {
      await h.page.waitForSelector('#update-banner:not([hidden])');
      await rowButton(h.page, 'Drift', 1).click(); // armed: "Sure?"
      const buttons = (await axNodes(h.page)).filter((n) => n.role === 'button').map((n) => n.name);
      assert.ok(buttons.every((n) => n.trim() !== ''), JSON.stringify(buttons));
      for (const name of ['Refresh catalog', 'Dismiss update notice', 'Sign out', 'Download update', 'Update all (2)']) {
        assert.ok(buttons.includes(name), `${name} in ${JSON.stringify(buttons)}`);
      }
      assert.ok(!buttons.includes('↻') && !buttons.includes('✕') && !buttons.includes('—'));
      const rowNames = [
        'Reinstall Ember 1.4.0', 'Remove Ember',
        'Update Drift to 2.1.0', 'Confirm removal of Drift',
        'Update Halo to 0.9.0', 'Remove Halo',
        'Install Grain 3.0.0, older than the installed 3.1.0', 'Remove Grain',
        'No build of Tide for this platform',
        'No build of Vault for this platform', 'Remove Vault',
      ];
      const inRows = buttons.filter((n) => PLUGINS.some((p) => n.includes(p.name)));
      assert.deepEqual(inRows, rowNames);

      // A row in work: the spinner is silent, the button names the plug-in and its progress.
      await h.script('install_plugin', [{ hold: true }]);
      await h.script('install_progress', [{ value: { received: 1, total: 4 } }]);
      await rowButton(h.page, 'Ember').click();
      await h.page.waitForFunction(() => document.querySelector('.action .progress')?.textContent === '25%');
      const busy = (await axNodes(h.page)).filter((n) => n.role === 'button').map((n) => n.name);
      assert.ok(busy.includes('Installing Ember, 25%'), JSON.stringify(busy));
      assert.ok(busy.includes('Cancel download of Ember'));
    } finally {
      await h.close();
    }
  });

  test('tabs expose their state, the view has a heading, live regions carry the banner and failures', async () => {
    const h = await openSignedIn({ install_plugin: [{ error: 'Downloaded file failed its integrity check.' }] });
    try {
      await h.page.waitForSelector('#update-banner:not([hidden])');
      let nodes = await axNodes(h.page);
      // Names as drawn (upper case by the style sheet).
      const tabs = nodes.filter((n) => n.role === 'tab').map((n) => [n.name.toLowerCase(), n.props.selected]);
      assert.deepEqual(tabs, [['all', true], ['free', false], ['paid', false]]);
      assert.ok(nodes.some((n) => n.role === 'tablist'));
      assert.ok(nodes.some((n) => n.role === 'heading' && n.name === 'VELD plug-ins'));
      await h.page.click('.filter-tab[data-filter="paid"]');
      nodes = await axNodes(h.page);
      assert.deepEqual(nodes.filter((n) => n.role === 'tab' && n.props.selected).map((n) => n.name.toLowerCase()), ['paid']);
      // Only the selected tab claims the shared panel (WebKit calls every claimant selected
      // while the focus is in the panel).
      assert.deepEqual(await h.page.$$eval('.filter-tab[aria-controls="plugin-list"]', (t) => t.map((n) => n.dataset.filter)), ['paid']);

      const live = await h.page.evaluate(() => ({
        banner: document.getElementById('update-banner').getAttribute('role'),
        summary: document.getElementById('queue-summary').getAttribute('role'),
        announcer: document.getElementById('announcer').getAttribute('aria-live'),
      }));
      assert.deepEqual(live, { banner: 'status', summary: 'status', announcer: 'polite' });
      await rowButton(h.page, 'Drift').click();
      await h.page.waitForSelector('.row-failure');
      assert.equal(await h.page.textContent('#announcer'),
        'Drift 2.1.0 could not be installed: the download was damaged. Drift 2.0.0 is still installed.');
    } finally {
      await h.close();
    }
  });

  test('sign-in: the e-mail field has focus at start, and the error is an alert', async () => {
    const h = await rig.open({ replies: { sign_in: [{ error: 'Invalid email or password.' }] } });
    try {
      await h.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'email');
      await h.page.fill('#email', 'a@b.c');
      await h.page.fill('#password', 'x');
      await h.page.click('#signin-btn');
      await h.page.waitForSelector('#signin-error:not([hidden])');
      const nodes = await axNodes(h.page);
      assert.ok(nodes.some((n) => n.role === 'alert'), 'an alert');
      assert.equal(await h.page.getAttribute('#signin-error', 'role'), 'alert');
      assert.ok(nodes.some((n) => n.role === 'heading' && n.name === 'Sign in to VELD Hub'));
    } finally {
      await h.close();
    }
  });

  test('the progress figure keeps a contrast of at least 4.5:1 on its button', async () => {
    for (const name of ['Drift', 'Ember']) { // an accent button and a secondary one
      const h = await openSignedIn({
        install_plugin: [{ hold: true }],
        install_progress: [{ value: { received: 1, total: 2 } }],
      });
      try {
        await rowButton(h.page, name).click();
        await h.page.waitForFunction(() => document.querySelector('.action .progress')?.textContent === '50%');
        const colours = await h.page.$eval('.action.busy', (b) => {
          const rgb = (text) => text.match(/\d+(\.\d+)?/g).map(Number);
          const row = getComputedStyle(b.closest('.row')).backgroundColor;
          const own = rgb(getComputedStyle(b).backgroundColor);
          const opacity = Number(getComputedStyle(b).opacity);
          return { text: rgb(getComputedStyle(b.querySelector('.progress')).color), back: own, row: rgb(row), opacity };
        });
        // What is drawn: the button (and its text) at its opacity over the row.
        const over = (c, alpha) => c.slice(0, 3).map((v, i) => v * alpha + colours.row[i] * (1 - alpha));
        const back = over(colours.back, colours.opacity * (colours.back.length > 3 ? colours.back[3] : 1));
        const text = over(colours.text, colours.opacity);
        const ratio = contrast(text, back);
        assert.ok(ratio >= 4.5, `${name}: ${ratio.toFixed(2)}:1`);
      } finally {
        await h.close();
      }
    }
  });
});
