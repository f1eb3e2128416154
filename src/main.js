// VELD Hub page: sign-in, the plug-in list and its actions.
// Talks to the native core only through window.veldHub.core.invoke; the core
// never calls back, so every change on screen follows a reply to our own call.
'use strict';

var REMOVE_DISARM_MS = 3000;

// Page state. The entries are kept so the filter tabs can redraw without a
// round trip, and so a failed reload still leaves something to go back to.
var pageState = {
  entries: [],
  filter: 'all',
  updateUrl: null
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
      pageState.entries = [];
      setFilter('all');
      clear(byId('plugin-list'));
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
    return;
  }
  selected.forEach(function (entry) {
    list.appendChild(buildRow(entry));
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
  node.addEventListener('click', function () { install(node, entry); });
  return node;
}

function install(node, entry) {
  var label = node.textContent;
  node.disabled = true;
  clear(node);
  node.appendChild(element('span', 'spinner'));

  invoke('install_plugin', { plugin: pluginArgument(entry) }).then(function () {
    return loadCatalog();
  }, function (err) {
    node.disabled = false;
    node.textContent = label;
    report('Install failed: ' + errorText(err));
  });
}

// Removal needs a second click within the disarm time, so a stray click
// never deletes a plug-in.
function removeButton(entry) {
  var node = button('action btn-sm secondary remove', 'Remove');
  var armed = false;
  var timer = null;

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
    invoke('uninstall_plugin', { plugin: pluginArgument(entry) }).then(function () {
      return loadCatalog();
    }, function (err) {
      node.disabled = false;
      disarm();
      report('Remove failed: ' + errorText(err));
    });
  });
  return node;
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
