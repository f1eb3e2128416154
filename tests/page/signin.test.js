'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, ACCOUNT, catalog, visibleView } = require('./harness');

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

describe('start', () => {
  test('a restored session enters the plug-ins view, then checks for an update after the catalog', async () => {
    const h = await rig.open({
      replies: { restore_session: [{ value: ACCOUNT }], fetch_catalog: [{ hold: true }] },
    });
    try {
      await h.waitForCalls('fetch_catalog', 1);
      assert.deepEqual(await visibleView(h.page), ['plugins']);
      assert.equal(await h.page.textContent('#account-email'), 'Mira Holt');
      // The update check waits for the first catalog reply.
      assert.deepEqual(await h.callNames(), ['restore_session', 'fetch_catalog']);

      await h.resolve('fetch_catalog', catalog());
      await h.waitForCalls('check_for_update', 1);
      assert.deepEqual(await h.calls(), [
        { name: 'restore_session', args: {} },
        { name: 'fetch_catalog', args: {} },
        { name: 'check_for_update', args: {} },
      ]);
    } finally {
      await h.close();
    }
  });

  test('the update check still runs when that first catalog load fails', async () => {
    const h = await rig.open({
      replies: { restore_session: [{ value: ACCOUNT }], fetch_catalog: [{ error: 'offline' }] },
    });
    try {
      await h.waitForCalls('check_for_update', 1);
    } finally {
      await h.close();
    }
  });

  test('an account without a display name shows its e-mail address', async () => {
    const h = await rig.open({
      replies: {
        restore_session: [{ value: { email: 'solo@example.com', display_name: '' } }],
        fetch_catalog: [{ value: catalog() }],
      },
    });
    try {
      await h.page.waitForSelector('#plugin-list .row');
      assert.equal(await h.page.textContent('#account-email'), 'solo@example.com');
    } finally {
      await h.close();
    }
  });

  for (const [label, reply] of [
    ['no session', { value: null }],
    ['a failed restore', { error: 'The keychain is locked.' }],
  ]) {
    test(`${label} shows the sign-in view without an error`, async () => {
      const h = await rig.open({ replies: { restore_session: [reply] } });
      try {
        await h.flush();
        assert.deepEqual(await visibleView(h.page), ['signin']);
        assert.equal(await h.page.isHidden('#signin-error'), true);
        assert.equal(await h.page.textContent('#signin-error'), '');
        assert.deepEqual(await h.callNames(), ['restore_session']);
        assert.deepEqual(h.pageErrors, []);
      } finally {
        await h.close();
      }
    });
  }
});

describe('sign-in', () => {
  async function fillAndSubmit(h, email, password) {
    await h.page.fill('#email', email);
    await h.page.fill('#password', password);
    await h.page.click('#signin-btn');
  }

  async function buttonState(h) {
    return h.page.$eval('#signin-btn', (b) => ({ label: b.textContent, disabled: b.disabled }));
  }

  test('sends the trimmed e-mail and the password as typed, and re-enables only after the first catalog load', async () => {
    const h = await rig.open({
      replies: { sign_in: [{ hold: true }], fetch_catalog: [{ hold: true }] },
    });
    try {
      await fillAndSubmit(h, '  mira@example.com\t', '  pass word  ');
      await h.waitForCalls('sign_in', 1);
      assert.deepEqual(await buttonState(h), { label: 'Signing in…', disabled: true });
      assert.deepEqual((await h.calls())[1], {
        name: 'sign_in',
        args: { email: 'mira@example.com', password: '  pass word  ' },
      });

      await h.resolve('sign_in', ACCOUNT);
      await h.waitForCalls('fetch_catalog', 1);
      assert.deepEqual(await visibleView(h.page), ['plugins']);
      assert.equal(await h.page.inputValue('#password'), '');
      assert.equal(await h.page.inputValue('#email'), 'mira@example.com');
      assert.deepEqual(await buttonState(h), { label: 'Signing in…', disabled: true });

      await h.resolve('fetch_catalog', catalog());
      await h.page.waitForFunction(() => !document.getElementById('signin-btn').disabled);
      assert.deepEqual(await buttonState(h), { label: 'Sign in', disabled: false });
      assert.equal(await h.page.textContent('#account-email'), 'Mira Holt');
    } finally {
      await h.close();
    }
  });

  test('a failure shows the error as text and gives the button back', async () => {
    const markup = '<img src=x onerror="window.__injected=1">Wrong password.';
    const h = await rig.open({ replies: { sign_in: [{ hold: true }] } });
    try {
      await fillAndSubmit(h, 'mira@example.com', 'nope');
      await h.reject('sign_in', markup);
      await h.page.waitForSelector('#signin-error:not([hidden])');
      assert.equal(await h.page.textContent('#signin-error'), markup);
      assert.equal(await h.page.$$eval('#signin-error *', (n) => n.length), 0);
      assert.equal(await h.page.evaluate(() => window.__injected), undefined);
      assert.deepEqual(await buttonState(h), { label: 'Sign in', disabled: false });
      assert.deepEqual(await visibleView(h.page), ['signin']);
      assert.equal(await h.page.inputValue('#password'), 'nope');

      // The next attempt hides the old error while it runs.
      await h.page.click('#signin-btn');
      await h.waitForCalls('sign_in', 2);
      assert.equal(await h.page.isHidden('#signin-error'), true);
    } finally {
      await h.close();
    }
  });

  for (const [label, email, password] of [
    ['an empty e-mail', '', 'secret'],
    ['an empty password', 'mira@example.com', ''],
    ['a malformed e-mail', 'mira-at-example', 'secret'],
  ]) {
    test(`the form's own validation stops ${label}`, async () => {
      const h = await rig.open();
      try {
        await fillAndSubmit(h, email, password);
        await h.flush();
        assert.deepEqual(await h.callNames(), ['restore_session']);
      } finally {
        await h.close();
      }
    });
  }
});

describe('restoring a session', () => {
  test('a splash shows until the stored session answers, then the view it leads to', async () => {
    for (const [reply, view] of [[null, 'signin'], [ACCOUNT, 'plugins']]) {
      const h = await rig.open({
        replies: { restore_session: [{ hold: true }], fetch_catalog: [{ value: catalog() }] },
      });
      try {
        await h.waitForCalls('restore_session', 1);
        assert.deepEqual(await visibleView(h.page), ['splash']);
        assert.equal(await h.page.textContent('#splash [role="status"]'), 'Signing in…');
        await h.resolve('restore_session', reply);
        await h.page.waitForFunction((v) => !document.getElementById(v).hidden, view);
        assert.deepEqual(await visibleView(h.page), [view]);
        if (view === 'signin') assert.equal(await h.page.evaluate(() => document.activeElement.id), 'email');
      } finally {
        await h.close();
      }
    }
  });
});

describe('network failures in plain words', () => {
  const UNREACHABLE = "Can't reach VELD Hub. Check your connection.";
  for (const [text, shown] of [
    ['error sending request for url (http://127.0.0.1:9/api/hub/login)', UNREACHABLE],
    ['error following redirect for url (https://hub.example/login)', UNREACHABLE],
    ['error decoding response body', UNREACHABLE],
    ['Invalid email or password.', 'Invalid email or password.'],
  ]) {
    test(`sign-in: "${text}"`, async () => {
      const h = await rig.open({ replies: { sign_in: [{ error: text }] } });
      try {
        await h.page.fill('#email', 'mira@example.com');
        await h.page.fill('#password', 'secret');
        await h.page.click('#signin-btn');
        await h.page.waitForSelector('#signin-error:not([hidden])');
        assert.equal(await h.page.textContent('#signin-error'), shown);
        const plain = shown !== text;
        assert.equal(await h.page.isVisible('#signin-error-details'), plain);
        if (plain) {
          // The exact text is one click away.
          await h.page.click('#signin-error-details summary');
          assert.equal(await h.page.textContent('#signin-error-detail'), text);
        }
      } finally {
        await h.close();
      }
    });
  }

  test('loading the list: the plain words, the exact text under Details', async () => {
    const text = 'error sending request for url (http://127.0.0.1:9/api/hub/catalog?platform=mac)';
    const h = await rig.openSignedIn({ fetch_catalog: [{ error: text }] }, { rows: false });
    try {
      await h.page.waitForSelector('.load-error');
      assert.equal(await h.page.textContent('.load-error .error-plain'), UNREACHABLE);
      assert.equal(await h.page.textContent('.load-error details .error-detail'), text);
    } finally {
      await h.close();
    }
  });
});

describe('a session the Hub has ended', () => {
  const EXPIRED = 'Session expired. Please sign in again.';
  for (const [label, replies, act] of [
    ['a reload', { fetch_catalog: [{ value: catalog() }, { error: EXPIRED }] },
      (h) => h.page.click('#refresh-btn')],
    ['an install', { install_plugin: [{ error: EXPIRED }] },
      (h) => h.page.click('#plugin-list .row[data-slug="halo"] [data-role="main"]')],
  ]) {
    test(`${label} refused with 401 leads to sign-in with the e-mail filled in and the Hub's text`, async () => {
      const h = await rig.openSignedIn({ ...replies, session_status: [{ value: { state: 'ended' } }] },
        { dialog: true });
      try {
        await act(h);
        await h.page.waitForSelector('#signin:not([hidden])');
        assert.deepEqual(await visibleView(h.page), ['signin']);
        assert.equal(await h.page.inputValue('#email'), ACCOUNT.email);
        assert.equal(await h.page.textContent('#signin-error'), EXPIRED);
        assert.equal(await h.page.evaluate(() => document.activeElement.id), 'password');
        // Nothing of the ended session stays behind: no list, no dialog on top.
        assert.equal(await h.page.$$eval('#plugin-list .row', (r) => r.length), 0);
        assert.deepEqual(await h.dialogMessages(), []);
        assert.deepEqual(h.pageErrors, []);
      } finally {
        await h.close();
      }
    });
  }

  test('a failure while the session still stands is shown where it happened', async () => {
    const h = await rig.openSignedIn({ fetch_catalog: [{ value: catalog() }, { error: 'Request failed (500 Internal Server Error)' }] });
    try {
      await h.page.click('#refresh-btn');
      await h.page.waitForSelector('.load-error');
      assert.deepEqual(await visibleView(h.page), ['plugins']);
      assert.deepEqual((await h.callNames()).filter((n) => n === 'session_status'), ['session_status']);
    } finally {
      await h.close();
    }
  });
});
