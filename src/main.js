// VELD Hub page: sign-in, the plug-in list and its actions.
// Talks to the native core only through window.veldHub.core.invoke; the core
// never calls back, so every change on screen follows a reply to our own call.
'use strict';

var REMOVE_DISARM_MS = 3000;
var PROGRESS_POLL_MS = 250;

// Page state. The entries are kept so the filter tabs can redraw without a
// round trip, and so a failed reload still leaves something to go back to.
// `busy` maps a slug to the actions running on its row ({install, remove});
// it outlives redraws, so a reload in the middle of an install neither
// re-enables the button in work nor loses its progress.
var pageState = {
  entries: [],
  filter: 'all',
  updateUrl: null,
  busy: {},
  updatingAll: false,
  // Bumped by every sign-out: work started in an earlier session checks it
  // before it goes on, so nothing of that session carries into the next.
  session: 0
};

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

function button(className, label) {
  var node = element('button', className, label);
  node.type = 'button';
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

// ---- views -----------------------------------------------------------------

function showView(name) {
  byId('signin').hidden = name !== 'signin';
  byId('plugins').hidden = name !== 'plugins';
}

function enterPlugins(account) {
  var shown = present(account.display_name) ? account.display_name : account.email;
  var label = byId('account-email');
  label.textContent = shown;
  label.title = shown;
  showView('plugins');
  return loadCatalog().then(function () {
    checkForUpdate();
  });
}

// ---- sign-in and sign-out ----------------------------------------------------

function onSignIn(event) {
  event.preventDefault();
  var error = byId('signin-error');
  var submit = byId('signin-btn');
  var password = byId('password');
  error.hidden = true;
  submit.disabled = true;
  submit.textContent = 'Signing in…';

  invoke('sign_in', { email: byId('email').value.trim(), password: password.value })
    .then(function (account) {
      password.value = '';
      return enterPlugins(account);
    }, function (err) {
      error.textContent = errorText(err);
      error.hidden = false;
    })
    .then(restoreButton, restoreButton);

  function restoreButton() {
    submit.disabled = false;
    submit.textContent = 'Sign in';
  }
}

function onSignOut() {
  invoke('sign_out')
    .catch(function (err) {
      // The core never fails this; if the bridge does, still leave the
      // signed-in view rather than strand the user in it.
      console.warn('sign_out failed:', errorText(err));
    })
    .then(function () {
      pageState.session += 1;
      pageState.updatingAll = false;
      pageState.entries = [];
      setFilter('all');
      clear(byId('plugin-list'));
      showUpdateAll();
      forgetUpdate();
      showView('signin');
    });
}

// ---- catalog ------------------------------------------------------------------

// Global by name: the Retry button of the error block calls it inline.
function loadCatalog() {
  var list = byId('plugin-list');
  clear(list);
  list.appendChild(element('div', 'loading', 'Loading…'));

  // Overlapping loads are not coalesced: whichever reply arrives last draws.
  return invoke('fetch_catalog').then(function (view) {
    byId('vst3-path').textContent = 'Installs to: ' + view.vst3_dir;
    pageState.entries = Array.isArray(view.plugins) ? view.plugins : [];
    drawList();
  }, function (err) {
    var text = errorText(err);
    console.error('fetch_catalog failed:', text);
    showLoadError(text);
  });
}

function showLoadError(text) {
  var list = byId('plugin-list');
  var block = element('div', 'load-error');
  block.appendChild(element('p', 'error', 'Could not load plugins'));
  block.appendChild(element('p', 'error-detail', text));
  var retry = button('retry', 'Retry');
  retry.setAttribute('onclick', 'loadCatalog()');
  block.appendChild(retry);
  clear(list);
  list.appendChild(block);
  showUpdateAll();
}

function matchesFilter(entry) {
  if (pageState.filter === 'free') return entry.is_free === true;
  if (pageState.filter === 'paid') return entry.is_free !== true;
  return true;
}

function setFilter(key) {
  pageState.filter = key;
  var tabs = document.querySelectorAll('.filter-tab');
  for (var i = 0; i < tabs.length; i++) {
    tabs[i].classList.toggle('active', tabs[i].dataset.filter === key);
  }
}

function drawList() {
  var list = byId('plugin-list');
  clear(list);
  var selected = pageState.entries.filter(matchesFilter);
  if (selected.length === 0) {
    var empty = element('div', 'empty');
    empty.appendChild(element('div', 'empty-icon', '—'));
    empty.appendChild(element('p', null, 'No plugins in this category.'));
    list.appendChild(empty);
  } else {
    selected.forEach(function (entry) {
      list.appendChild(buildRow(entry));
    });
  }
  showUpdateAll();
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
  var info = element('div', 'info');

  var name = element('div', 'name');
  name.appendChild(element('span', 'title', entry.name));
  name.appendChild(entry.is_free === true
    ? element('span', 'badge free', 'Free')
    : element('span', 'badge paid', 'Paid'));
  if (entry.state === 'current') name.appendChild(element('span', 'badge current', 'Installed'));
  else if (entry.state === 'update') name.appendChild(element('span', 'badge update', 'Update'));
  info.appendChild(name);

  info.appendChild(element('div', 'meta', detailLine(entry)));
  if (present(entry.latest) && present(entry.latest.release_notes)) {
    info.appendChild(element('div', 'notes', entry.latest.release_notes));
  }
  row.appendChild(info);

  var actions = element('div', 'actions');
  actions.appendChild(mainButton(entry));
  if (present(entry.installed)) actions.appendChild(removeButton(entry));
  row.appendChild(actions);
  return row;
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

// Gives a row that settled with a failure a freshly drawn button, back in
// its resting state. A row that is not drawn just now has nothing to mend.
function redrawButton(slug, which) {
  var row = rowOf(slug);
  var entry = entryOf(slug);
  if (!row || !entry) return;
  var old = row.querySelector(which === 'remove' ? '.remove' : '.action:not(.remove)');
  if (!old) return;
  old.parentNode.replaceChild(which === 'remove' ? removeButton(entry) : mainButton(entry), old);
}

function mainButton(entry) {
  if (entry.state === 'unavailable') {
    var none = button('action btn-sm', '—');
    none.disabled = true;
    return none;
  }
  var node;
  if (entry.state === 'current') node = button('action btn-sm secondary', 'Reinstall');
  else if (entry.state === 'update') node = button('action btn-sm', 'Update');
  else node = button('action btn-sm', 'Install');
  node.addEventListener('click', function () { install(entry); });
  var busy = pageState.busy[entry.slug];
  if (busy && busy.install) showInstalling(node, busy.install.text);
  // One action per row at a time: a removal under way locks the install.
  if (busy && busy.remove) node.disabled = true;
  return node;
}

function showInstalling(node, text) {
  node.disabled = true;
  clear(node);
  node.appendChild(element('span', 'spinner'));
  node.appendChild(element('span', 'progress', text));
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
function pollProgress(slug, progress) {
  var stopped = false;
  var timer = setTimeout(poll, PROGRESS_POLL_MS);

  function show(text) {
    progress.text = text;
    var row = rowOf(slug);
    var label = row && row.querySelector('.action .progress');
    if (label) label.textContent = text;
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

// Settles when the install has, and on success after the catalog reload.
function install(entry) {
  var slug = entry.slug;
  var progress = { text: '' };
  setBusy(slug, 'install', progress);
  var row = rowOf(slug);
  var node = row && row.querySelector('.action:not(.remove)');
  if (node) showInstalling(node, '');
  var remove = row && row.querySelector('.remove');
  if (remove) remove.disabled = true;
  var stopPolling = pollProgress(slug, progress);
  var session = pageState.session;

  return invoke('install_plugin', { plugin: pluginArgument(entry) }).then(function () {
    stopPolling();
    setBusy(slug, 'install', undefined);
    if (session !== pageState.session) return;
    // The button stays in work until the reload draws the new row.
    return loadCatalog();
  }, function (err) {
    stopPolling();
    setBusy(slug, 'install', undefined);
    redrawButton(slug, 'main');
    redrawButton(slug, 'remove');
    report('Install failed: ' + errorText(err));
  });
}

// Removal needs a second click within the disarm time, so a stray click
// never deletes a plug-in.
function removeButton(entry) {
  var node = button('action btn-sm secondary remove', 'Remove');
  var armed = false;
  var timer = null;
  var busy = pageState.busy[entry.slug];
  if (busy && busy.remove) {
    node.disabled = true;
    node.textContent = 'Removing…';
  }
  if (busy && busy.install) node.disabled = true;

  function disarm() {
    armed = false;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    node.textContent = 'Remove';
  }

  node.addEventListener('click', function () {
    if (!armed) {
      armed = true;
      node.textContent = 'Sure?';
      timer = setTimeout(disarm, REMOVE_DISARM_MS);
      return;
    }
    // Stop the disarm timer so it cannot relabel the button mid-removal.
    clearTimeout(timer);
    timer = null;
    node.disabled = true;
    node.textContent = 'Removing…';
    setBusy(entry.slug, 'remove', true);
    var row = rowOf(entry.slug);
    var main = row && row.querySelector('.action:not(.remove)');
    if (main) main.disabled = true;
    var session = pageState.session;
    invoke('uninstall_plugin', { plugin: pluginArgument(entry) }).then(function () {
      setBusy(entry.slug, 'remove', undefined);
      if (session !== pageState.session) return;
      return loadCatalog();
    }, function (err) {
      setBusy(entry.slug, 'remove', undefined);
      redrawButton(entry.slug, 'remove');
      redrawButton(entry.slug, 'main');
      report('Remove failed: ' + errorText(err));
    });
  });
  return node;
}

// ---- update all ----------------------------------------------------------------

// Offered while two or more drawn rows read "Update", and kept (disabled)
// for as long as a run lasts, even as its reloads shorten the list.
function showUpdateAll() {
  var node = byId('update-all-btn');
  var waiting = document.querySelectorAll('#plugin-list .badge.update').length;
  node.hidden = !pageState.updatingAll && waiting < 2;
  node.disabled = pageState.updatingAll;
}

// Updates the rows that read "Update" one after another, through the same
// flow as a click on each. Each step looks at the entry as last loaded: a
// row that no longer reads "Update", or that already has an action running,
// is skipped.
function updateAll() {
  if (pageState.updatingAll) return;
  var slugs = pageState.entries.filter(function (entry) {
    return matchesFilter(entry) && entry.state === 'update';
  }).map(function (entry) { return entry.slug; });
  pageState.updatingAll = true;
  showUpdateAll();
  var session = pageState.session;

  var run = Promise.resolve();
  slugs.forEach(function (slug) {
    run = run.then(function () {
      if (session !== pageState.session) return;
      var entry = entryOf(slug);
      if (!entry || entry.state !== 'update' || isBusy(slug)) return;
      return install(entry);
    });
  });
  run.then(function () {
    // A sign-out has already ended the run and reset the button.
    if (session !== pageState.session) return;
    pageState.updatingAll = false;
    showUpdateAll();
    return loadCatalog();
  });
}

// ---- application update ------------------------------------------------------

function checkForUpdate() {
  return invoke('check_for_update').then(function (info) {
    if (!info) return;
    pageState.updateUrl = info.download_url;
    var text = 'VELD Hub ' + info.version + ' is available';
    if (present(info.notes)) text += ' — ' + info.notes;
    byId('update-text').textContent = text;
    byId('update-banner').hidden = false;
  }, function (err) {
    console.warn('check_for_update failed:', errorText(err));
  });
}

function forgetUpdate() {
  pageState.updateUrl = null;
  byId('update-banner').hidden = true;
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

// ---- start ----------------------------------------------------------------------

function start() {
  byId('signin-form').addEventListener('submit', onSignIn);
  byId('signout-btn').addEventListener('click', onSignOut);
  byId('refresh-btn').addEventListener('click', refresh);
  byId('update-all-btn').addEventListener('click', updateAll);
  byId('update-download-btn').addEventListener('click', downloadUpdate);
  byId('update-dismiss-btn').addEventListener('click', function () {
    byId('update-banner').hidden = true;
  });
  var tabs = document.querySelectorAll('.filter-tab');
  for (var i = 0; i < tabs.length; i++) {
    tabs[i].addEventListener('click', function (event) {
      setFilter(event.currentTarget.dataset.filter);
      drawList();
    });
  }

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
