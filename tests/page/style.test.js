'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, ACCOUNT, PLUGINS, catalog, rowButton } = require('./harness');

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const UPDATE = {
  version: '0.3.0',
  notes: 'Faster catalog loading.',
  download_url: 'https://hub.example.com/veld-hub/0.3.0',
  sha256: '',
  published_at: '',
};

function openSignedIn(replies = {}, options = {}) {
  return rig.openSignedIn({ check_for_update: [{ value: UPDATE }], ...replies }, { rows: false, ...options });
}

// Picks the named computed properties of the first element matching selector.
function styleOf(page, selector, props) {
  return page.$eval(selector, (el, names) => {
    const cs = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
  }, props);
}

describe('style', () => {
  test('colour tokens are declared on the document root', async () => {
    const h = await rig.open();
    try {
      const tokens = await h.page.evaluate(() => {
        const cs = getComputedStyle(document.documentElement);
        return Object.fromEntries(['--bg', '--panel', '--panel-2', '--text', '--text-dim', '--outline',
          '--accent', '--accent-bright', '--ok', '--warn'].map((n) => [n, cs.getPropertyValue(n).trim()]));
      });
      assert.deepEqual(tokens, {
        '--bg': '#0e0f12',
        '--panel': '#16181d',
        '--panel-2': '#1c1f26',
        '--text': '#e8e9ec',
        '--text-dim': '#9aa0ab',
        '--outline': '#2a2e37',
        '--accent': '#ff5a2c',
        '--accent-bright': '#ff7a52',
        '--ok': '#3ec46d',
        '--warn': '#f5c842',
      });
      assert.deepEqual(await styleOf(h.page, 'body', ['background-color', 'color', 'margin-top']), {
        'background-color': 'rgb(14, 15, 18)',
        color: 'rgb(232, 233, 236)',
        'margin-top': '0px',
      });
      assert.deepEqual(await styleOf(h.page, '#signin-btn', [
        'background-color', 'color', 'border-radius', 'padding', 'font-size', 'font-weight', 'cursor',
      ]), {
        'background-color': 'rgb(255, 90, 44)',
        color: 'rgb(255, 255, 255)',
        'border-radius': '8px',
        padding: '11px 14px',
        'font-size': '14px',
        'font-weight': '600',
        cursor: 'pointer',
      });
      assert.deepEqual(await styleOf(h.page, '.card', ['width', 'border-radius', 'background-color']), {
        width: '340px',
        'border-radius': '14px',
        'background-color': 'rgb(22, 24, 29)',
      });
      // Focus turns the input's border to the accent.
      await h.page.focus('#email');
      assert.equal((await styleOf(h.page, '#email', ['border-top-color']))['border-top-color'], 'rgb(255, 90, 44)');
    } finally {
      await h.close();
    }
  });

  test('plug-ins view: header, tabs, rows, badges and action buttons', async () => {
    const h = await openSignedIn();
    try {
      await h.page.waitForSelector('#update-banner:not([hidden])');
      const cases = [
        ['.hero', { display: 'grid', 'padding-bottom': '18px', 'flex-shrink': '0' }],
        ['.hero .logo', { width: '140px' }],
        ['#refresh-btn', { padding: '6px 10px', 'background-color': 'rgba(0, 0, 0, 0)', color: 'rgb(154, 160, 171)', 'font-weight': '500' }],
        ['#update-all-btn', { padding: '6px 10px', 'background-color': 'rgba(0, 0, 0, 0)', color: 'rgb(154, 160, 171)', 'font-weight': '500', 'font-size': '14px' }],
        ['#account-email', { 'max-width': '160px', 'text-overflow': 'ellipsis', 'white-space': 'nowrap' }],
        ['#update-banner', { color: 'rgb(245, 200, 66)', 'background-color': 'rgba(245, 200, 66, 0.08)', padding: '10px 20px' }],
        ['#update-download-btn', { 'background-color': 'rgb(245, 200, 66)', color: 'rgb(17, 17, 17)', 'font-weight': '700', padding: '5px 14px' }],
        ['#update-dismiss-btn', { opacity: '0.6', 'line-height': '14px' }],
        ['.filter-tab.active', { 'background-color': 'rgb(255, 90, 44)', 'border-radius': '20px', 'text-transform': 'uppercase', 'font-size': '11px', 'letter-spacing': '0.6px' }],
        ['.filter-tab:not(.active)', { 'background-color': 'rgba(0, 0, 0, 0)', color: 'rgb(154, 160, 171)' }],
        ['.list', { 'overflow-y': 'auto', 'row-gap': '10px', padding: '16px 20px' }],
        ['.row', { 'border-radius': '12px', padding: '14px 18px', 'background-color': 'rgb(22, 24, 29)', 'transition-duration': '0.15s' }],
        ['.name', { 'font-size': '15px', 'font-weight': '700', 'flex-wrap': 'wrap' }],
        ['.notes', { 'white-space': 'pre-wrap', 'font-size': '11px' }],
        ['.badge.free', { 'font-size': '9px', 'font-weight': '800', 'border-radius': '20px', padding: '2px 7px', color: 'rgb(62, 196, 109)', 'background-color': 'rgba(62, 196, 109, 0.12)' }],
        ['.badge.paid', { color: 'rgb(255, 90, 44)', 'background-color': 'rgba(255, 90, 44, 0.12)', 'border-top-color': 'rgba(255, 90, 44, 0.2)' }],
        ['.badge.current', { color: 'rgb(62, 196, 109)', 'background-color': 'rgba(62, 196, 109, 0.15)' }],
        ['.badge.update', { color: 'rgb(255, 122, 82)', 'background-color': 'rgba(255, 122, 82, 0.15)' }],
        ['.action:not(.secondary)', { 'min-width': '96px' }],
        ['.action.secondary', { 'background-color': 'rgb(28, 31, 38)', color: 'rgb(154, 160, 171)' }],
        ['.action.remove', { 'min-width': '0px' }],
        ['.action:disabled', { opacity: '0.55', cursor: 'default' }],
        ['.status', { 'font-size': '11px', padding: '8px 20px' }],
      ];
      for (const [selector, expected] of cases) {
        assert.deepEqual(await styleOf(h.page, selector, Object.keys(expected)), expected, selector);
      }
      // Hover brightens accent buttons and the row outline.
      await h.page.hover('.filter-tab.active');
      assert.equal((await styleOf(h.page, '.filter-tab.active', ['background-color']))['background-color'], 'rgb(255, 122, 82)');
    } finally {
      await h.close();
    }
  });

  test('at the smallest window the header keeps one line; a long account name is cut', async () => {
    const account = { email: 'a@b.c', display_name: 'Maximiliane Ottilie von Hohenzollern-Sigmaringen' };
    // Drift and Halo wait for updates (Grain's offer is older than what is installed).
    const plugins = PLUGINS.map((p) => (p.slug === 'halo' ? { ...p, installed: '0.8.0', state: 'update' } : p));
    const h = await openSignedIn({ restore_session: [{ value: account }], fetch_catalog: [{ value: catalog(plugins) }] },
      { viewport: { width: 760, height: 560 } });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      assert.equal(await h.page.isVisible('#update-all-btn'), true);
      const box = (sel) => h.page.$eval(sel, (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, height: r.height, scroll: el.scrollWidth, client: el.clientWidth };
      });
      const refresh = await box('#refresh-btn');
      for (const sel of ['#update-all-btn', '#signout-btn']) {
        const b = await box(sel);
        assert.equal(b.height, refresh.height, `${sel} is as high as ↻`);
        assert.ok(b.scroll <= b.client, `${sel} is not squeezed`);
      }
      assert.equal(Math.round((await box('.hero')).height), 80, 'the header does not grow');
      const name = await box('#account-email');
      assert.ok(name.left >= (await box('.hero .logo')).right + 16, 'the account name stays clear of the logo');
      assert.ok(name.scroll > name.client, 'the account name is cut');
      assert.equal((await styleOf(h.page, '#account-email', ['text-overflow']))['text-overflow'], 'ellipsis');
    } finally {
      await h.close();
    }
  });

  test('the install spinner turns once every 0.7 s, linearly, without end', async () => {
    const h = await openSignedIn({ install_plugin: [{ hold: true }] });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      await rowButton(h.page, 'Halo').click();
      assert.deepEqual(await styleOf(h.page, '.spinner', [
        'width', 'height', 'border-top-color', 'border-right-color', 'border-radius',
        'animation-duration', 'animation-timing-function', 'animation-iteration-count',
      ]), {
        width: '14px',
        height: '14px',
        'border-top-color': 'rgb(255, 255, 255)',
        'border-right-color': 'rgba(255, 255, 255, 0.3)',
        'border-radius': '50%',
        'animation-duration': '0.7s',
        'animation-timing-function': 'linear',
        'animation-iteration-count': 'infinite',
      });
      const turn = await h.page.$eval('.spinner', (el) => {
        const name = getComputedStyle(el).animationName;
        for (const sheet of document.styleSheets) {
          for (const rule of sheet.cssRules) {
            if (rule instanceof CSSKeyframesRule && rule.name === name) return rule.cssText;
          }
        }
        return null;
      });
      assert.match(turn, /rotate\(360deg\)/);
    } finally {
      await h.close();
    }
  });
});

describe('screenshots', () => {
  test('each view at 900 × 660', async () => {
    const signin = await rig.open({ replies: { sign_in: [{ error: 'Invalid email or password.' }] } });
    try {
      await signin.screenshot('01-sign-in');
      await signin.page.fill('#email', 'mira@example.com');
      await signin.page.fill('#password', 'wrong');
      await signin.page.click('#signin-btn');
      await signin.page.waitForSelector('#signin-error:not([hidden])');
      await signin.page.mouse.move(0, 0);
      await signin.screenshot('02-sign-in-error');
    } finally {
      await signin.close();
    }

    const list = await openSignedIn({ install_plugin: [{ hold: true }] });
    try {
      await list.page.waitForSelector('#update-banner:not([hidden])');
      await list.page.mouse.move(0, 0);
      await list.screenshot('03-plugins');
      await rowButton(list.page, 'Halo').click();
      await rowButton(list.page, 'Drift', 1).click();
      await list.page.mouse.move(0, 0);
      await list.screenshot('04-plugins-actions');
      await list.page.click('.filter-tab[data-filter="free"]');
      await list.page.click('#update-dismiss-btn');
      await list.page.mouse.move(0, 0);
      await list.screenshot('05-plugins-free');
    } finally {
      await list.close();
    }

    const empty = await openSignedIn({ fetch_catalog: [{ value: catalog(PLUGINS.filter((p) => p.is_free)) }], check_for_update: [{ value: null }] });
    try {
      await empty.page.waitForSelector('#plugin-list .row');
      await empty.page.click('.filter-tab[data-filter="paid"]');
      await empty.page.mouse.move(0, 0);
      await empty.screenshot('06-empty');
    } finally {
      await empty.close();
    }

    const loading = await openSignedIn({ fetch_catalog: [{ hold: true }] });
    try {
      await loading.waitForCalls('fetch_catalog', 1);
      await loading.screenshot('07-loading');
      await loading.reject('fetch_catalog', 'error sending request for url (https://hub.tarnwick.example/api/hub/catalog?platform=mac): connection refused');
      await loading.page.waitForSelector('.load-error');
      await loading.screenshot('08-load-error');
    } finally {
      await loading.close();
    }

    const installing = await openSignedIn({
      check_for_update: [{ value: null }],
      install_plugin: [{ hold: true }],
      install_progress: [{ value: { received: 2411725, total: 5242880 } }],
    });
    try {
      await installing.page.waitForSelector('#plugin-list .row');
      await rowButton(installing.page, 'Drift').click();
      await installing.page.waitForFunction(() => document.querySelector('.action .progress')?.textContent === '46%');
      await installing.page.mouse.move(0, 0);
      await installing.screenshot('09-install-progress');
    } finally {
      await installing.close();
    }

    // Update all: Drift and Halo wait; Drift's download is damaged.
    const waiting = PLUGINS.map((p) => (p.slug === 'halo' ? { ...p, installed: '0.8.0', state: 'update' } : p));
    const queue = await openSignedIn({
      check_for_update: [{ value: null }],
      fetch_catalog: [{ value: catalog(waiting) }],
      install_plugin: [{ hold: true }],
      install_progress: [{ value: { received: 3145728, total: 5242880 } }],
    });
    try {
      await queue.page.waitForSelector('#plugin-list .row');
      await queue.page.click('#update-all-btn');
      await queue.page.waitForFunction(() => document.querySelector('.action .progress')?.textContent === '60%');
      await queue.page.mouse.move(0, 0);
      await queue.screenshot('10-update-all-running');
      await queue.reject('install_plugin', 'Downloaded file failed its integrity check.');
      await queue.page.waitForFunction(() => document.querySelector('.action .progress')?.textContent === '60%');
      await queue.script('fetch_catalog', [{ value: catalog(waiting.map((p) => (p.slug === 'halo' ? { ...p, installed: '0.9.0', state: 'current' } : p))) }]);
      await queue.resolve('install_plugin', '0.9.0');
      await queue.page.waitForSelector('#queue-summary:not([hidden])');
      await queue.page.mouse.move(0, 0);
      await queue.screenshot('11-update-all-summary');
    } finally {
      await queue.close();
    }
  });
});
