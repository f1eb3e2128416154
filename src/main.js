// VELD Hub page: sign-in, the plug-in list and its actions.
// Talks to the native core only through window.veldHub.core.invoke; the core
// never calls back, so every change on screen follows a reply to our own call.
'use strict';

// A removal or a replacement needs a second click within this time.
var CONFIRM_DISARM_MS = 3000;
var PROGRESS_POLL_MS = 250;
// The core's reply to an install that cancel_install stopped.
var CANCELLED_TEXT = 'Download cancelled.';

// Page state. Everything on screen is drawn from it, so a redraw (a reload,
// a filter tab, a row that changes) can rebuild any part without losing what
// is going on.
//
// - entries: the catalog as last loaded; kept so the filter tabs redraw
//   without a round trip, and so a failed reload still leaves something to go
//   back to.
// - listShown: whether rows (or the empty-state block) are on screen. While
//   they are, a reload leaves them in place until its reply arrives; only a
//   first load shows "Loading…".
// - busy: per slug, the actions running on its row: {install: job, remove:
//   true}. It outlives redraws and sign-outs (the core still finishes the
//   work), so a redraw never re-enables a row in work. An install job is
//   {text: progress figure, cancel: null | 'asking' | 'asked' | 'late'}.
// - failures: per slug, the last failure of the row's action ({message,
//   detail}); shown on the row until its next action, forgotten at sign-out.
// - queue: the Update all run in progress, or null (see updateAll).
// - summary: the last run's outcome while it is shown, or null.
// - dismissedUpdate: the application version whose banner the user closed;
//   kept until the page is loaded again, that is until the application
//   restarts.
// - offline: the catalog's `offline` member while the Hub cannot be reached
//   (the list is the one last seen), else null. Actions that need the Hub are
//   disabled meanwhile, and the page tries again by itself (offlineRetry).
// - account: whom the signed-in view belongs to; its e-mail fills the sign-in
//   form when the Hub ends the session.
// - session: bumped by every sign-out. Work started in an earlier session
//   checks it before it goes on, so nothing of that session carries into the
//   next.
var pageState = {
  entries: [],
  listShown: false,
  filter: 'all',
  updateUrl: null,
  dismissedUpdate: null,
  busy: {},
  failures: {},
  queue: null,
  summary: null,
  offline: null,
  offlineRetry: { timer: null, delay: 0, auto: false },
  account: null,
  session: 0
};

var OFFLINE_RETRY_FIRST_MS = 10000;
var OFFLINE_RETRY_MAX_MS = 300000;
var OFFLINE_REASON = "Can't reach VELD Hub: this needs a connection.";
var UNREACHABLE_TEXT = "Can't reach VELD Hub. Check your connection.";

function byId(id) {
  return document.getElementById(id);
}

// Wrapped in a promise so that a missing bridge becomes an ordinary
// rejection instead of an exception thrown out of an event handler.
function invoke(name, args) {
  return new Promise(function (resolve) {
    resolve(window.veldHub.core.invoke(name, args || {}));
  });
}

function errorText(err) {
  return String(err);
}

// Null, the empty text and 0 all mean "nothing to show" in the core's records.
function present(value) {
  return value !== undefined && value !== null && value !== '' && value !== 0;
}

function element(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className, label, name) {
  var node = element('button', className, label);
  node.type = 'button';
  if (name) node.setAttribute('aria-label', name);
  return node;
}

function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

// Failures of user actions go to a dialog when the shell offers one, else to
// the console; they must never be swallowed silently.
function report(text) {
  var hub = window.veldHub;
  if (hub && hub.dialog && typeof hub.dialog.message === 'function') {
    Promise.resolve()
      .then(function () { return hub.dialog.message(text, { title: 'VELD Hub', kind: 'error' }); })
      .catch(function () { console.error(text); });
    return;
  }
  console.error(text);
}

// Read out by screen readers without moving focus (a polite live region).
function announce(text) {
  byId('announcer').textContent = text;
}

// ---- versions ----------------------------------------------------------------

// Compares two versions written as dotted numbers ("2.10.0" > "2.9"; missing
// parts count as 0). Null when either is written otherwise: such versions are
// only ever "different".
function compareVersions(a, b) {
  var dotted = /^\d+(\.\d+)*$/;
  if (typeof a !== 'string' || typeof b !== 'string' || !dotted.test(a) || !dotted.test(b)) return null;
  var x = a.split('.');
  var y = b.split('.');
  for (var i = 0; i < Math.max(x.length, y.length); i++) {
    // Without leading zeros, a longer run of digits is the larger number.
    var p = (x[i] || '0').replace(/^0+(?=\d)/, '');
    var q = (y[i] || '0').replace(/^0+(?=\d)/, '');
    if (p.length !== q.length) return p.length < q.length ? -1 : 1;
    if (p !== q) return p < q ? -1 : 1;
  }
  return 0;
}

// The core says "update" whenever the versions differ; the Hub may offer an
// older build than the one installed, which is no update.
function offersOlder(entry) {
  return entry.state === 'update' && present(entry.latest) && present(entry.installed) &&
    compareVersions(entry.latest.version, entry.installed) === -1;
}

// The registry and the plug-ins folder disagree: recorded as installed with
// nothing at the bundle's path, or something there that nothing recorded.
// An unknown `on_disk` (null, or a core without it) counts as agreeing.
function isMissing(entry) {
  return present(entry.installed) && entry.on_disk === false;
}

function isFoundOnDisk(entry) {
  return !present(entry.installed) && entry.on_disk === true;
}

// A missing plug-in is repaired with "Reinstall", never counted as an update.
function isUpdate(entry) {
  return entry.state === 'update' && !offersOlder(entry) && !isMissing(entry);
}

// ---- failures in plain words -------------------------------------------------

// The core's texts, matched by their fixed parts, said so that a musician can
// act on them. The exact text stays available on the row.
var PLAIN_REASONS = [
  [/^Downloaded file failed its integrity check\.$/, 'the download was damaged'],
  [/^Not signed in\.$/, 'you are not signed in'],
  [/^No build available for this platform\.$/, 'the Hub has no build for this computer'],
  [/^error (sending request|following redirect) for url/, 'the Hub could not be reached'],
  [/^error decoding response body$/, 'the download broke off'],
  [/^response body larger than/, 'the download is too large for this computer'],
  [/^Request failed \(/, 'the Hub refused the request'],
  [/^(invalid|unsupported) Zip archive|^i\/o error: Invalid checksum|^no \.vst3 bundle inside the download$/,
    'the download is not a usable plug-in archive'],
  [/No space left on device/, 'the disk is full'],
  [/Permission denied|Operation not permitted|Read-only file system/, 'the plug-ins folder could not be written'],
];

// The client's texts for a request that never got an answer.
var TRANSPORT_FAILURE = /^error (sending request|following redirect) for url|^error decoding response body$/;

// What the page says for a failure shown on its own (sign-in, loading the
// list): plain words for a network failure, else the core's text as it is.
// `detail` is the exact text, kept for a disclosure, when it differs.
function shownFailure(text) {
  if (TRANSPORT_FAILURE.test(text)) return { message: UNREACHABLE_TEXT, detail: text };
  return { message: text, detail: null };
}

function plainReason(text) {
  for (var i = 0; i < PLAIN_REASONS.length; i++) {
    if (PLAIN_REASONS[i][0].test(text)) return PLAIN_REASONS[i][1];
  }
  return 'something went wrong';
}

// "VELD Grain 2.3.0 could not be installed: the download was damaged. VELD
// Grain 2.2.0 is still installed." The second sentence only where it is true:
// something was installed, and the core did not say it failed to put it back.
function installFailure(entry, text) {
  var reason = plainReason(text);
  var message = entry.name + ' ' + entry.latest.version + ' could not be installed: ' + reason + '.';
  if (present(entry.installed) && text.indexOf('could not be put back') < 0) {
    message += ' ' + entry.name + ' ' + entry.installed + ' is still installed.';
  }
  return { message: message, reason: reason, detail: text };
}

function removeFailure(entry, text) {
  var reason = plainReason(text);
  return { message: entry.name + ' could not be removed: ' + reason + '.', reason: reason, detail: text };
}

// ---- views -----------------------------------------------------------------

function showView(name) {
  byId('splash').hidden = name !== 'splash';
  byId('signin').hidden = name !== 'signin';
  byId('plugins').hidden = name !== 'plugins';
  if (name === 'signin') byId(byId('email').value ? 'password' : 'email').focus();
}

function enterPlugins(account) {
  pageState.account = account;
  var shown = present(account.display_name) ? account.display_name : account.email;
  var label = byId('account-email');
  label.textContent = shown;
  label.title = shown;
  showView('plugins');
  // Focus would otherwise stay on the hidden sign-in form.
  var active = document.activeElement;
  if (!active || active === document.body || byId('signin').contains(active)) byId('plugin-list').focus();
  return loadCatalog().then(function () {
    checkForUpdate();
  });
}

// ---- sign-in and sign-out ----------------------------------------------------

function onSignIn(event) {
  event.preventDefault();
  var submit = byId('signin-btn');
  var password = byId('password');
  showSignInError(null);
  submit.disabled = true;
  submit.textContent = 'Signing in…';

  invoke('sign_in', { email: byId('email').value.trim(), password: password.value })
    .then(function (account) {
      password.value = '';
      return enterPlugins(account);
    }, function (err) {
      showSignInError(errorText(err));
    })
    .then(restoreButton, restoreButton);

  function restoreButton() {
    submit.disabled = false;
    submit.textContent = 'Sign in';
  }
}

// The sign-in form's failure line (null hides it), with the exact text under
// a disclosure when the line is in plain words.
function showSignInError(text) {
  var error = byId('signin-error');
  var details = byId('signin-error-details');
  if (text === null) {
    error.hidden = true;
    details.hidden = true;
    return;
  }
  var shown = shownFailure(text);
  error.textContent = shown.message;
  error.hidden = false;
  byId('signin-error-detail').textContent = shown.detail || '';
  details.open = false;
  details.hidden = shown.detail === null;
}

// Leaves the signed-in view: whatever of this session is still running
// carries on in the core, but nothing of it reaches the next session's view.
function leaveSession() {
  pageState.session += 1;
  pageState.account = null;
  setOffline(null);
  pageState.queue = null;
  pageState.entries = [];
  pageState.failures = {};
  pageState.listShown = false;
  showSummary(null);
  setFilter('all');
  clear(byId('plugin-list'));
  showUpdateAll();
  forgetUpdate();
}

// After a failed call: when the Hub has ended the session (it refused the
// stored token), goes to sign-in with the e-mail filled in and the Hub's text,
// and settles true. The stored token stays; signing in replaces it.
function endedSession(text) {
  var session = pageState.session;
  return invoke('session_status').then(function (status) {
    if (!status || status.state !== 'ended' || session !== pageState.session) return false;
    var account = pageState.account;
    leaveSession();
    byId('email').value = account && account.email ? account.email : '';
    byId('password').value = '';
    showSignInError(text);
    showView('signin');
    return true;
  }, function (err) {
    console.warn('session_status failed:', errorText(err));
    return false;
  });
}

function onSignOut() {
  invoke('sign_out')
    .catch(function (err) {
      // The core never fails this; if the bridge does, still leave the
      // signed-in view rather than strand the user in it.
      console.warn('sign_out failed:', errorText(err));
    })
    .then(function () {
      leaveSession();
      showSignInError(null);
      showView('signin');
    });
}

// ---- catalog ------------------------------------------------------------------

function loadCatalog() {
  var list = byId('plugin-list');
  // A list on screen stays until the new one arrives.
  if (!pageState.listShown) {
    clear(list);
    list.appendChild(element('div', 'loading', 'Loading…'));
  }
  list.setAttribute('aria-busy', 'true');

  // Overlapping loads are not coalesced: whichever reply arrives last draws.
  var session = pageState.session;
  return invoke('fetch_catalog').then(function (view) {
    if (session !== pageState.session) return;
    byId('vst3-path').textContent = 'Installs to: ' + view.vst3_dir;
    pageState.entries = Array.isArray(view.plugins) ? view.plugins : [];
    setOffline(present(view.offline) ? view.offline : null);
    drawList();
  }, function (err) {
    var text = errorText(err);
    return endedSession(text).then(function (ended) {
      if (ended || session !== pageState.session) return;
      console.error('fetch_catalog failed:', text);
      showLoadError(text);
    });
  }).then(function () {
    list.removeAttribute('aria-busy');
  });
}

// Offline mode: the banner, and a retry that waits 10 s, then twice as long
// each time, at most 5 min; the first load that reaches the Hub ends it.
function setOffline(offline) {
  pageState.offline = offline;
  var retry = pageState.offlineRetry;
  clearTimeout(retry.timer);
  retry.timer = null;
  var banner = byId('offline-banner');
  if (!offline) {
    retry.delay = 0;
    retry.auto = false;
    banner.hidden = true;
    return;
  }
  var seen = offline.fetched_at ? new Date(offline.fetched_at) : null;
  byId('offline-text').textContent = seen && !isNaN(seen.getTime())
    ? "Can't reach VELD Hub. Showing what was last seen at " + seen.toLocaleString() + '.'
    : "Can't reach VELD Hub. Showing what is installed.";
  banner.hidden = false;
  // Only the page's own retries make the wait grow; a load the user asked for
  // (Try again, ↻, after a removal) starts the same wait again.
  if (!retry.delay) retry.delay = OFFLINE_RETRY_FIRST_MS;
  else if (retry.auto) retry.delay = Math.min(retry.delay * 2, OFFLINE_RETRY_MAX_MS);
  retry.auto = false;
  var session = pageState.session;
  retry.timer = setTimeout(function () {
    retry.timer = null;
    if (session !== pageState.session || !pageState.offline) return;
    retry.auto = true;
    loadCatalog().then(function () { retry.auto = false; });
  }, retry.delay);
}

function showLoadError(text) {
  var list = byId('plugin-list');
  var block = element('div', 'load-error');
  block.setAttribute('role', 'alert');
  block.appendChild(element('p', 'error', 'Could not load plugins'));
  var shown = shownFailure(text);
  if (shown.detail === null) {
    block.appendChild(element('p', 'error-detail', text));
  } else {
    block.appendChild(element('p', 'error-plain', shown.message));
    block.appendChild(disclosure(shown.detail));
  }
  var retry = button('retry', 'Retry', 'Retry loading the catalog');
  retry.addEventListener('click', function () { loadCatalog(); });
  block.appendChild(retry);
  var hadFocus = list.contains(document.activeElement);
  clear(list);
  list.appendChild(block);
  pageState.listShown = false;
  if (hadFocus) retry.focus();
  showUpdateAll();
}

function matchesFilter(entry) {
  if (pageState.filter === 'free') return entry.is_free === true;
  if (pageState.filter === 'paid') return entry.is_free !== true;
  return true;
}

// The three tabs share one panel, and only the selected one says it controls it:
// WebKit reports every tab that controls a panel holding the focus as selected.
function setFilter(key) {
  pageState.filter = key;
  var tabs = document.querySelectorAll('.filter-tab');
  for (var i = 0; i < tabs.length; i++) {
    var active = tabs[i].dataset.filter === key;
    tabs[i].classList.toggle('active', active);
    tabs[i].setAttribute('aria-selected', active ? 'true' : 'false');
    if (active) tabs[i].setAttribute('aria-controls', 'plugin-list');
    else tabs[i].removeAttribute('aria-controls');
  }
}

// Where keyboard focus is inside the list, as something that survives a
// rebuild: the row's slug, its place, and which of its controls.
function focusInList() {
  var list = byId('plugin-list');
  var active = document.activeElement;
  if (!active || !list.contains(active)) return null;
  var row = active.closest('.row');
  if (!row) return null;
  var rows = Array.prototype.slice.call(list.querySelectorAll('.row'));
  return { slug: row.dataset.slug, index: rows.indexOf(row), role: active.dataset.role || null };
}

// Puts focus back on the same control of the same row; when that row is gone,
// on its nearest successor (or the last row); when the control is gone or
// disabled, on the row's first enabled control, else on the row itself.
function restoreFocus(place) {
  if (!place) return;
  var rows = byId('plugin-list').querySelectorAll('.row');
  if (rows.length === 0) {
    byId('plugin-list').focus();
    return;
  }
  var row = rowOf(place.slug);
  var sameRow = row !== null;
  if (!row) row = rows[Math.min(place.index, rows.length - 1)];
  var target = null;
  if (sameRow && place.role) {
    target = row.querySelector('[data-role="' + place.role + '"]:not(:disabled)');
  }
  if (!target) target = row.querySelector('button:not(:disabled)');
  (target || row).focus({ preventScroll: true });
}

// Runs change (which rebuilds part of the list) keeping the list's scroll
// position and keyboard focus.
function keepingPlace(change) {
  var list = byId('plugin-list');
  var scroll = list.scrollTop;
  var place = focusInList();
  change();
  list.scrollTop = scroll;
  restoreFocus(place);
}

function drawList() {
  keepingPlace(function () {
    var list = byId('plugin-list');
    clear(list);
    var selected = pageState.entries.filter(matchesFilter);
    if (selected.length === 0) {
      var empty = element('div', 'empty');
      var icon = element('div', 'empty-icon', '—');
      icon.setAttribute('aria-hidden', 'true');
      empty.appendChild(icon);
      empty.appendChild(element('p', null, 'No plugins in this category.'));
      list.appendChild(empty);
    } else {
      selected.forEach(function (entry) {
        list.appendChild(buildRow(entry));
      });
    }
    pageState.listShown = true;
  });
  showUpdateAll();
}

// Draws one row again from the state, in place, if it is on screen.
function redrawRow(slug) {
  var row = rowOf(slug);
  var entry = entryOf(slug);
  if (!row || !entry) return;
  keepingPlace(function () {
    row.parentNode.replaceChild(buildRow(entry), row);
  });
}

function formatSize(bytes) {
  return (bytes / 1048576).toFixed(1) + ' MB';
}

function detailLine(entry) {
  var latest = entry.latest;
  if (!present(latest)) return 'No build available for this platform yet.';
  var parts = ['v' + latest.version];
  if (present(entry.installed)) {
    parts.push(entry.installed === latest.version ? 'up to date' : 'installed v' + entry.installed);
  }
  if (present(latest.size)) parts.push(formatSize(latest.size));
  if (present(latest.min_os)) parts.push(latest.min_os);
  return parts.join(' · ');
}

function buildRow(entry) {
  var row = element('div', 'row');
  row.dataset.slug = entry.slug;
  // Focus lands here when none of the row's controls can take it.
  row.tabIndex = -1;
  var info = element('div', 'info');

  var name = element('div', 'name');
  name.appendChild(element('span', 'title', entry.name));
  name.appendChild(entry.is_free === true
    ? element('span', 'badge free', 'Free')
    : element('span', 'badge paid', 'Paid'));
  if (isMissing(entry)) name.appendChild(element('span', 'badge missing', 'Missing'));
  else if (isFoundOnDisk(entry)) name.appendChild(element('span', 'badge found', 'Found on disk'));
  else if (entry.state === 'current') name.appendChild(element('span', 'badge current', 'Installed'));
  else if (isUpdate(entry)) name.appendChild(element('span', 'badge update', 'Update'));
  info.appendChild(name);

  info.appendChild(element('div', 'meta', detailLine(entry)));
  if (isMissing(entry)) {
    info.appendChild(element('div', 'meta disk', 'Recorded as installed, but not in the plug-ins folder'));
  } else if (isFoundOnDisk(entry)) {
    info.appendChild(element('div', 'meta disk', 'In the plug-ins folder, but not installed by VELD Hub'));
  }
  if (offersOlder(entry)) {
    info.appendChild(element('div', 'meta older', 'Hub offers ' + entry.latest.version + ', older than installed'));
  }
  if (present(entry.latest) && present(entry.latest.release_notes)) {
    info.appendChild(element('div', 'notes', entry.latest.release_notes));
  }
  var failure = pageState.failures[entry.slug];
  if (failure) info.appendChild(failureBlock(failure));
  row.appendChild(info);

  var actions = element('div', 'actions');
  actions.appendChild(mainButton(entry));
  var busy = pageState.busy[entry.slug];
  if (busy && busy.install) actions.appendChild(cancelButton(entry, busy.install));
  // Without its product the core cannot tell which bundle to remove.
  else if (present(entry.installed) && present(entry.product)) actions.appendChild(removeButton(entry));
  row.appendChild(actions);
  return row;
}

// The failure in plain words, with the core's exact text under a disclosure.
function failureBlock(failure) {
  var block = element('div', 'row-failure');
  block.appendChild(element('p', 'error', failure.message));
  block.appendChild(disclosure(failure.detail));
  return block;
}

function disclosure(text) {
  var details = element('details');
  details.appendChild(element('summary', null, 'Details'));
  details.appendChild(element('p', 'error-detail', text));
  return details;
}

// ---- row actions --------------------------------------------------------------

// The core only needs these four members to locate and fetch the build.
function pluginArgument(entry) {
  return {
    slug: entry.slug,
    name: entry.name,
    product: entry.product,
    latest: entry.latest === undefined ? null : entry.latest
  };
}

function entryOf(slug) {
  for (var i = 0; i < pageState.entries.length; i++) {
    if (pageState.entries[i].slug === slug) return pageState.entries[i];
  }
  return null;
}

// Compared as data rather than through a selector, so no slug needs escaping.
function rowOf(slug) {
  var rows = document.querySelectorAll('#plugin-list .row');
  for (var i = 0; i < rows.length; i++) {
    if (rows[i].dataset.slug === slug) return rows[i];
  }
  return null;
}

function isBusy(slug) {
  var busy = pageState.busy[slug];
  return busy !== undefined && (busy.install !== undefined || busy.remove === true);
}

function setBusy(slug, action, value) {
  var busy = pageState.busy[slug] || (pageState.busy[slug] = {});
  if (value === undefined) delete busy[action];
  else busy[action] = value;
  if (!isBusy(slug)) delete pageState.busy[slug];
}

function mainButton(entry) {
  var node;
  var version = present(entry.latest) ? entry.latest.version : '';
  var confirm = null;
  if (entry.state === 'unavailable') {
    node = button('action btn-sm', '—', 'No build of ' + entry.name + ' for this platform');
    node.disabled = true;
  } else if (isMissing(entry)) {
    node = button('action btn-sm', 'Reinstall', 'Reinstall ' + entry.name + ' ' + version);
  } else if (isFoundOnDisk(entry)) {
    // What is there was not installed here: replacing it asks first.
    node = button('action btn-sm secondary', 'Replace',
      'Replace the ' + entry.name + ' found on disk with ' + version);
    confirm = 'Confirm replacing the ' + entry.name + ' found on disk';
  } else if (entry.state === 'current') {
    node = button('action btn-sm secondary', 'Reinstall', 'Reinstall ' + entry.name + ' ' + version);
  } else if (offersOlder(entry)) {
    node = button('action btn-sm secondary', 'Install ' + version,
      'Install ' + entry.name + ' ' + version + ', older than the installed ' + entry.installed);
  } else if (entry.state === 'update') {
    node = button('action btn-sm', 'Update', 'Update ' + entry.name + ' to ' + version);
  } else {
    node = button('action btn-sm', 'Install', 'Install ' + entry.name + ' ' + version);
  }
  node.dataset.role = 'main';
  if (entry.state === 'unavailable') return node;
  if (pageState.offline) {
    node.disabled = true;
    node.title = OFFLINE_REASON;
    return node;
  }
  if (confirm) confirmingClick(node, confirm, function () { install(entry); });
  else node.addEventListener('click', function () { install(entry); });
  var busy = pageState.busy[entry.slug];
  if (busy && busy.install) showInstalling(node, entry, busy.install.text);
  // One action per row at a time: a removal under way locks the install.
  if (busy && busy.remove) node.disabled = true;
  return node;
}

// The figure is drawn at full strength (class `busy`): the disabled opacity
// would leave it unreadable.
function showInstalling(node, entry, text) {
  node.disabled = true;
  node.classList.add('busy');
  clear(node);
  var spinner = element('span', 'spinner');
  spinner.setAttribute('aria-hidden', 'true');
  node.appendChild(spinner);
  node.appendChild(element('span', 'progress', text));
  node.setAttribute('aria-label', 'Installing ' + entry.name + (text ? ', ' + text : ''));
}

// Shown instead of "Remove" while the row installs.
function cancelButton(entry, job) {
  var node = button('action btn-sm secondary cancel', 'Cancel', 'Cancel download of ' + entry.name);
  node.dataset.role = 'cancel';
  if (job.cancel === 'asking' || job.cancel === 'asked') {
    node.disabled = true;
    node.textContent = 'Cancelling…';
  } else if (job.cancel === 'late') {
    // The files are already being put in place; the install finishes.
    node.disabled = true;
    node.textContent = 'Finishing…';
    node.setAttribute('aria-label', 'Finishing install of ' + entry.name);
  }
  node.addEventListener('click', function () { cancelInstall(entry.slug); });
  return node;
}

// "42%" of a known length, else the amount received so far.
function progressText(reply) {
  var received = typeof reply.received === 'number' ? reply.received : 0;
  if (typeof reply.total === 'number' && reply.total > 0) {
    return Math.min(100, Math.floor((received * 100) / reply.total)) + '%';
  }
  return formatSize(received);
}

// Asks the core how far the download of `slug` has come until the returned
// function is called. The core never pushes, so the page has to ask. Polls
// follow one another (no overlap); a failing poll, as from a core without
// the command, ends the polling and leaves the plain spinner.
function pollProgress(slug, job) {
  var stopped = false;
  var timer = setTimeout(poll, PROGRESS_POLL_MS);

  function show(text) {
    job.text = text;
    var row = rowOf(slug);
    var node = row && row.querySelector('.action.busy');
    var entry = entryOf(slug);
    if (node && entry) {
      node.querySelector('.progress').textContent = text;
      node.setAttribute('aria-label', 'Installing ' + entry.name + (text ? ', ' + text : ''));
    }
  }

  function poll() {
    timer = null;
    invoke('install_progress', { slug: slug }).then(function (reply) {
      if (stopped) return;
      // Null: the download has not started yet, or is over and the files
      // are being put in place; the last figure stands meanwhile.
      if (reply) show(progressText(reply));
      timer = setTimeout(poll, PROGRESS_POLL_MS);
    }, function (err) {
      if (stopped) return;
      console.warn('install_progress failed:', errorText(err));
      show('');
    });
  }

  return function stop() {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

// Settles, with the outcome, when the install has (on success after the
// catalog reload): {ok: true}, {cancelled: true} or {failure}. A failure is
// shown on the row; `quiet` (Update all) leaves the dialog to the summary.
function install(entry, quiet) {
  var slug = entry.slug;
  var job = { text: '', cancel: null };
  var session = pageState.session;
  delete pageState.failures[slug];
  setBusy(slug, 'install', job);
  redrawRow(slug);
  announce('Installing ' + entry.name + ' ' + entry.latest.version);
  var stopPolling = pollProgress(slug, job);

  return invoke('install_plugin', { plugin: pluginArgument(entry) }).then(function () {
    stopPolling();
    setBusy(slug, 'install', undefined);
    if (session !== pageState.session) {
      redrawRow(slug);
      return { ok: true };
    }
    announce(entry.name + ' ' + entry.latest.version + ' installed');
    // The row stays in work until the reload draws it anew.
    return loadCatalog().then(function () { return { ok: true }; });
  }, function (err) {
    stopPolling();
    setBusy(slug, 'install', undefined);
    var text = errorText(err);
    if (job.cancel === 'asked' || text === CANCELLED_TEXT) {
      // Back to how the row was; nothing was written.
      redrawRow(slug);
      if (session === pageState.session) announce('Download of ' + entry.name + ' cancelled');
      return { cancelled: true };
    }
    var failure = installFailure(entry, text);
    if (session !== pageState.session) {
      console.error('install_plugin failed:', text);
      redrawRow(slug);
      return { failure: failure };
    }
    return endedSession(text).then(function (ended) {
      if (ended || session !== pageState.session) {
        redrawRow(slug);
        return { failure: failure };
      }
      pageState.failures[slug] = failure;
      redrawRow(slug);
      announce(failure.message);
      // In a run, the summary reports it instead of a dialog per failure.
      if (!quiet) report(failure.message + '\n\n' + text);
      return { failure: failure };
    });
  });
}

function cancelInstall(slug) {
  var busy = pageState.busy[slug];
  var job = busy && busy.install;
  if (!job || job.cancel) return;
  job.cancel = 'asking';
  // Cancelling the row in work also stops the rest of an Update all run.
  if (pageState.queue && pageState.queue.active === slug) pageState.queue.stopped = true;
  redrawRow(slug);
  invoke('cancel_install', { slug: slug }).then(function (found) {
    if (job.cancel === 'asking') job.cancel = found === true ? 'asked' : 'late';
  }, function (err) {
    console.warn('cancel_install failed:', errorText(err));
    job.cancel = 'late';
  }).then(function () {
    // Still running: show whether it is going away or finishing.
    if (pageState.busy[slug] && pageState.busy[slug].install === job) redrawRow(slug);
  });
}

// The action runs on a second click within the disarm time, so a stray click
// never deletes or overwrites a plug-in. The first turns the button into
// "Sure?", named `confirmName`, at the width it had.
function confirmingClick(node, confirmName, action) {
  var label = node.textContent;
  var name = node.getAttribute('aria-label');
  var timer = null;

  function disarm() {
    timer = null;
    node.textContent = label;
    node.setAttribute('aria-label', name);
    node.style.minWidth = '';
  }

  node.addEventListener('click', function () {
    if (timer === null) {
      // "Sure?" is shorter: keep the width so the neighbour stays put.
      node.style.minWidth = node.getBoundingClientRect().width + 'px';
      node.textContent = 'Sure?';
      node.setAttribute('aria-label', confirmName);
      timer = setTimeout(disarm, CONFIRM_DISARM_MS);
      return;
    }
    // Stop the disarm timer so it cannot relabel the button mid-action.
    clearTimeout(timer);
    timer = null;
    action();
  });
}

function removeButton(entry) {
  var node = button('action btn-sm secondary remove', 'Remove', 'Remove ' + entry.name);
  node.dataset.role = 'remove';
  var busy = pageState.busy[entry.slug];
  if (busy && busy.remove) {
    node.disabled = true;
    node.textContent = 'Removing…';
    node.setAttribute('aria-label', 'Removing ' + entry.name);
  }
  if (busy && busy.install) node.disabled = true;
  confirmingClick(node, 'Confirm removal of ' + entry.name, function () { remove(entry); });
  return node;
}

function remove(entry) {
  var slug = entry.slug;
  var session = pageState.session;
  delete pageState.failures[slug];
  setBusy(slug, 'remove', true);
  redrawRow(slug);
  announce('Removing ' + entry.name);
  invoke('uninstall_plugin', { plugin: pluginArgument(entry) }).then(function () {
    setBusy(slug, 'remove', undefined);
    if (session !== pageState.session) return;
    announce(entry.name + ' removed');
    return loadCatalog();
  }, function (err) {
    setBusy(slug, 'remove', undefined);
    var text = errorText(err);
    if (session !== pageState.session) {
      console.error('uninstall_plugin failed:', text);
      redrawRow(slug);
      return;
    }
    var failure = removeFailure(entry, text);
    pageState.failures[slug] = failure;
    redrawRow(slug);
    announce(failure.message);
    report(failure.message + '\n\n' + text);
  });
}

// ---- update all ----------------------------------------------------------------

// Every row whose build is newer than the one installed, whatever the tab.
function waitingUpdates() {
  return pageState.entries.filter(isUpdate);
}

// Offered while two or more updates wait, with their count; while a run
// lasts it shows its place instead ("Updating 2 of 3"), disabled.
function showUpdateAll() {
  var node = byId('update-all-btn');
  var queue = pageState.queue;
  if (queue) {
    node.hidden = false;
    node.disabled = true;
    node.textContent = 'Updating ' + Math.min(queue.index + 1, queue.slugs.length) + ' of ' + queue.slugs.length;
    return;
  }
  var waiting = waitingUpdates().length;
  // A run is followed on its rows: none on screen, nothing to offer.
  node.hidden = waiting < 2 || !pageState.listShown;
  node.disabled = Boolean(pageState.offline);
  node.title = pageState.offline ? OFFLINE_REASON : '';
  node.textContent = 'Update all (' + waiting + ')';
}

// Updates the waiting rows one after another, through the same flow as a
// click on each, and ends with one summary. The run (pageState.queue) is
// {slugs, index, active, updated: [names], failed: [{slug, name, reason}],
// stopped, session}. Each step looks at the entry as last loaded: a row that
// no longer waits for an update, or that has an action running, is skipped.
// Cancelling the row in work stops the rest; signing out ends the run.
function updateAll(slugs) {
  if (pageState.queue) return;
  if (!Array.isArray(slugs)) slugs = waitingUpdates().map(function (entry) { return entry.slug; });
  if (slugs.length === 0) return;
  var queue = {
    slugs: slugs, index: 0, active: null, updated: [], failed: [], cancelled: 0, stopped: false,
    session: pageState.session
  };
  pageState.queue = queue;
  showSummary(null);
  // Every row of the run must be on screen to be followed.
  var hidden = slugs.some(function (slug) {
    var entry = entryOf(slug);
    return entry && !matchesFilter(entry);
  });
  if (hidden) {
    setFilter('all');
    drawList();
  }
  showUpdateAll();

  function step() {
    if (queue !== pageState.queue) return;
    if (queue.stopped || queue.index >= queue.slugs.length) return finish();
    var slug = queue.slugs[queue.index];
    var entry = entryOf(slug);
    showUpdateAll();
    if (!entry || !isUpdate(entry) || isBusy(slug)) {
      queue.index += 1;
      return step();
    }
    queue.active = slug;
    announce('Updating ' + (queue.index + 1) + ' of ' + queue.slugs.length + ': ' + entry.name);
    var row = rowOf(slug);
    if (row) row.scrollIntoView({ block: 'nearest' });
    return install(entry, true).then(function (outcome) {
      if (outcome.ok) queue.updated.push(entry.name);
      else if (outcome.cancelled) queue.cancelled += 1;
      else queue.failed.push({ slug: slug, name: entry.name, reason: outcome.failure.reason });
      queue.active = null;
      queue.index += 1;
      return step();
    });
  }

  function finish() {
    // Rows never started because the run was stopped count as cancelled.
    if (queue.stopped) queue.cancelled += queue.slugs.length - queue.index;
    pageState.queue = null;
    showSummary(queue);
    showUpdateAll();
    return loadCatalog();
  }

  return Promise.resolve().then(step);
}

// "2 updated, 1 failed: VELD Grain — the download was damaged".
function summaryText(queue) {
  var parts = [];
  if (queue.updated.length > 0) parts.push(queue.updated.length + ' updated');
  if (queue.failed.length > 0) {
    parts.push(queue.failed.length + ' failed: ' + queue.failed.map(function (f) {
      return f.name + ' — ' + f.reason;
    }).join('; '));
  }
  if (queue.cancelled > 0) parts.push(queue.cancelled + ' cancelled');
  return parts.length > 0 ? parts.join(', ') : 'Nothing needed updating';
}

// Shows the summary of a finished run (null hides it). "Retry failed" runs
// the failed rows again as a new run.
function showSummary(queue) {
  pageState.summary = queue;
  var bar = byId('queue-summary');
  if (!queue) {
    bar.hidden = true;
    return;
  }
  byId('queue-summary-text').textContent = summaryText(queue);
  byId('retry-failed-btn').hidden = queue.failed.length === 0;
  bar.classList.toggle('has-failures', queue.failed.length > 0);
  bar.hidden = false;
}

function retryFailed() {
  var summary = pageState.summary;
  if (!summary || pageState.queue) return;
  updateAll(summary.failed.map(function (f) { return f.slug; }));
}

// ---- application update ------------------------------------------------------

function checkForUpdate() {
  return invoke('check_for_update').then(function (info) {
    if (!info) return;
    pageState.updateUrl = info.download_url;
    // Closed for this version: stays closed until the application restarts.
    if (info.version === pageState.dismissedUpdate) return;
    var text = 'VELD Hub ' + info.version + ' is available';
    if (present(info.notes)) text += ' — ' + info.notes;
    byId('update-text').textContent = text;
    byId('update-banner').dataset.version = info.version;
    byId('update-banner').hidden = false;
  }, function (err) {
    console.warn('check_for_update failed:', errorText(err));
  });
}

function forgetUpdate() {
  pageState.updateUrl = null;
  byId('update-banner').hidden = true;
}

function dismissUpdate() {
  var banner = byId('update-banner');
  pageState.dismissedUpdate = banner.dataset.version || null;
  banner.hidden = true;
  // Focus would otherwise fall to the page body.
  if (document.activeElement === document.body || banner.contains(document.activeElement)) {
    byId('refresh-btn').focus();
  }
}

function downloadUpdate() {
  if (!present(pageState.updateUrl)) return;
  invoke('open_url', { url: pageState.updateUrl }).catch(function (err) {
    console.warn('open_url failed:', errorText(err));
  });
}

function refresh() {
  loadCatalog();
  checkForUpdate();
}

// Ctrl+R (⌘R on a Mac) refreshes the catalog; the page itself is never
// reloaded, which would lose what is going on.
function onKeyDown(event) {
  var key = event.key === undefined ? '' : event.key.toLowerCase();
  if (key !== 'r' || !(event.ctrlKey || event.metaKey) || event.altKey) return;
  event.preventDefault();
  if (!byId('plugins').hidden) refresh();
}

// ---- start ----------------------------------------------------------------------

function start() {
  byId('signin-form').addEventListener('submit', onSignIn);
  byId('signout-btn').addEventListener('click', onSignOut);
  byId('refresh-btn').addEventListener('click', refresh);
  byId('offline-retry-btn').addEventListener('click', function () { loadCatalog(); });
  byId('update-all-btn').addEventListener('click', function () { updateAll(); });
  byId('retry-failed-btn').addEventListener('click', retryFailed);
  byId('queue-summary-dismiss').addEventListener('click', function () {
    showSummary(null);
    byId('refresh-btn').focus();
  });
  byId('update-download-btn').addEventListener('click', downloadUpdate);
  byId('update-dismiss-btn').addEventListener('click', dismissUpdate);
  document.addEventListener('keydown', onKeyDown);
  var tabs = document.querySelectorAll('.filter-tab');
  for (var i = 0; i < tabs.length; i++) {
    tabs[i].addEventListener('click', function (event) {
      setFilter(event.currentTarget.dataset.filter);
      drawList();
    });
  }
  setFilter(pageState.filter);

  invoke('restore_session').then(function (account) {
    if (account) return enterPlugins(account);
    showView('signin');
  }, function (err) {
    // No stored session is the normal first run; nothing to show the user.
    console.warn('restore_session failed:', errorText(err));
    showView('signin');
  });
}

start();
