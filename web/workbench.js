// The workbench page: draws what kvhost publishes and sends back what the user does.
//
// The host owns every piece of state; the page keeps only where it is scrolled and what
// the user is typing. Requests that change something are sent one after another, so the
// host sees them in the order the user made them.
'use strict';

const ROW_H = 20;            // pixels per row (matches --row-h)
const HEAD_W = 46;           // row heading width
const MAX_UPLOAD = 16 * 1024 * 1024;
const $ = (id) => document.getElementById(id);

const page = {
  client: newClientId(),
  state: null,               // the last state published by the host
  cells: new Map(),          // "r,c" -> [text, kind, fill] of the sheet on show
  sheetKey: '',              // doc + sheet whose cells are cached
  widths: [],                // pixel width per column (index 0 = column 1)
  lefts: [0],                // x of each column's left edge, from column 1
  openMenu: -1,
  noticeSeen: -1,
  answeredBox: 0,
  anchor: null,              // where a range selection started {r, c}
  dragging: false,
  editing: null,             // {r, c} while the cell editor is open
  pendingSel: null,          // a selection made here that the host has not yet shown back
  wantEdit: null,            // {r, c}: open the editor on this cell once its formula is known
  queue: Promise.resolve(),
  viewSent: '',
};

function newClientId() {
  if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

// ---- talking to the host ---------------------------------------------------------------

// Sends one request after the ones before it; shows a refusal to the user unless the
// dialog that sent it shows it itself (quiet). A new request clears an old complaint.
function send(kind, body, quiet) {
  if (kind !== 'select') $('notice').hidden = true;
  const run = async () => {
    let res;
    try {
      res = await fetch('/api/' + kind, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        credentials: 'same-origin',
      });
    } catch (e) {
      showNotice('The workbench cannot reach kvhost: is it still running?');
      return { ok: false, status: 0, body: {} };
    }
    let data = {};
    try { data = await res.json(); } catch (e) { /* a body that is not JSON carries no message */ }
    if (!res.ok && !quiet) showNotice(data.error || ('The request was refused (' + res.status + ').'));
    return { ok: res.ok, status: res.status, body: data };
  };
  const p = page.queue.then(run);
  page.queue = p.catch(() => {});
  return p;
}

function connect() {
  const es = new EventSource('/api/events?client=' + encodeURIComponent(page.client));
  es.onopen = () => {
    $('connection').textContent = '';
    page.viewSent = '';
    sendView();
  };
  es.onmessage = (ev) => {
    let state;
    try { state = JSON.parse(ev.data); } catch (e) { return; }
    render(state);
  };
  es.onerror = () => {
    $('connection').textContent = 'Disconnected from kvhost: reconnecting…';
  };
}

// Tells the host which part of the sheet this page shows (with a margin for scrolling).
function sendView() {
  const g = page.state && page.state.grid;
  if (!g) return;
  const v = visibleRange();
  const body = {
    client: page.client, doc: g.doc, sheet: g.sheet,
    top: Math.max(1, v.top - 10), left: Math.max(1, v.left - 3),
    rows: Math.min(200, v.rows + 20), cols: Math.min(100, v.cols + 6),
  };
  const key = JSON.stringify(body);
  if (key === page.viewSent) return;
  page.viewSent = key;
  fetch('/api/view', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: key, credentials: 'same-origin',
  }).catch(() => {});
}

// ---- texts -------------------------------------------------------------------------------

// A menu text with its & accelerator drawn underlined ("&&" is a literal ampersand).
function accelNode(text) {
  const span = document.createElement('span');
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '&' && i + 1 < text.length) {
      i++;
      if (text[i] === '&') { span.append('&'); continue; }
      const u = document.createElement('u');
      u.textContent = text[i];
      span.append(u);
    } else {
      span.append(ch);
    }
  }
  return span;
}

function accelKey(text) {
  const m = /&([^&])/.exec(text.replace(/&&/g, ''));
  return m ? m[1].toLowerCase() : '';
}

function plainText(text) {
  return text.replace(/&(.)/g, '$1');
}

function columnName(c) {
  let s = '';
  for (let n = c; n > 0; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
  return s;
}

function cellName(r, c) {
  return page.state && page.state.r1c1 ? 'R' + r + 'C' + c : columnName(c) + r;
}

function rangeName(sel) {
  const a = cellName(sel.r1, sel.c1);
  return sel.r1 === sel.r2 && sel.c1 === sel.c2 ? a : a + ':' + cellName(sel.r2, sel.c2);
}

// ---- drawing the state -------------------------------------------------------------------

function render(state) {
  const before = page.state;
  page.state = state;
  // Typing goes to the sheet from the start, as in the spreadsheet's own window.
  if (!before && document.activeElement === document.body) $('grid-scroll').focus();
  if (!before || JSON.stringify(before.bar) !== JSON.stringify(state.bar)) renderMenus(state.bar);
  // Redrawn only on change: a tab replaced between press and release would lose the click.
  if (!before || JSON.stringify(before.docs) !== JSON.stringify(state.docs)) renderDocs(state);
  renderGridState(state.grid, before && before.grid);
  renderBox(state.box);
  renderIcon(state.icon);
  renderInterrupt(state.interrupt);
  $('waiting').hidden = !state.waiting;
  $('waiting-text').textContent = state.waiting || '';
  $('status').textContent = state.status;
  $('mode').textContent = state.r1c1 ? 'R1C1' : 'A1';
  if (before && state.beep > before.beep) flash();
  if (page.noticeSeen < 0) page.noticeSeen = state.notice.seq; // older failures were not this page's
  if (state.notice.seq > page.noticeSeen) {
    page.noticeSeen = state.notice.seq;
    showNotice(state.notice.text);
  }
}

function renderMenus(bar) {
  const nav = $('menubar');
  const open = page.openMenu;
  nav.replaceChildren();
  nav.dataset.bar = bar.id;
  bar.menus.forEach((menu, mi) => {
    const box = document.createElement('div');
    box.className = 'menu';
    box.dataset.text = menu.text;
    const head = document.createElement('button');
    head.type = 'button';
    head.setAttribute('role', 'menuitem');
    head.setAttribute('aria-haspopup', 'true');
    head.disabled = !menu.enabled;
    head.append(accelNode(menu.text));
    head.addEventListener('click', (e) => { e.stopPropagation(); toggleMenu(mi); });
    head.addEventListener('mouseenter', () => { if (page.openMenu >= 0 && page.openMenu !== mi) toggleMenu(mi); });
    const list = document.createElement('ul');
    list.setAttribute('role', 'menu');
    menu.items.forEach((item, ii) => {
      const li = document.createElement('li');
      if (item.text === '-' || item.text === '') {
        li.className = 'separator';
        li.setAttribute('role', 'separator');
      } else {
        li.setAttribute('role', 'menuitem');
        li.setAttribute('aria-checked', item.checked ? 'true' : 'false');
        li.setAttribute('aria-disabled', item.enabled ? 'false' : 'true');
        li.dataset.text = item.text;
        li.append(accelNode(item.text));
        li.addEventListener('click', (e) => { e.stopPropagation(); chooseItem(bar, mi, ii); });
      }
      list.append(li);
    });
    box.append(head, list);
    nav.append(box);
  });
  page.openMenu = -1;
  if (open >= 0 && open < bar.menus.length) toggleMenu(open);
}

function toggleMenu(mi) {
  const menus = $('menubar').children;
  const next = page.openMenu === mi ? -1 : mi;
  for (let i = 0; i < menus.length; i++) menus[i].classList.toggle('open', i === next);
  page.openMenu = next;
}

function closeMenus() {
  if (page.openMenu >= 0) toggleMenu(page.openMenu);
}

// The host's own File commands open the page's dialogs; everything else runs in the host.
function chooseItem(bar, mi, ii) {
  const menu = bar.menus[mi];
  const item = menu.items[ii];
  closeMenus();
  if (!menu.enabled || !item.enabled) return;
  if (item.host) {
    const name = plainText(item.text).replace(/\.\.\.$|…$/, '').trim().toLowerCase();
    const own = { open: openDialog, save: saveActive, 'save as': saveAsDialog, close: closeActive };
    if (own[name]) { own[name](); return; }
  }
  send('menu', { bar: bar.id, menu: mi, item: ii, text: item.text });
}

function renderDocs(state) {
  const tabs = $('doctabs');
  tabs.replaceChildren();
  let active = null;
  state.docs.forEach((d) => {
    const t = document.createElement('button');
    t.type = 'button';
    t.className = 'tab doc';
    t.setAttribute('role', 'tab');
    t.setAttribute('aria-selected', d.active ? 'true' : 'false');
    t.dataset.doc = d.name;
    t.title = d.alias ? d.name + ' (' + d.alias + ')' : d.name;
    t.append(d.name + (d.dirty ? ' *' : ''));
    if (d.kind !== 'workbook') {
      const k = document.createElement('span');
      k.className = 'kind';
      k.textContent = d.kind === 'macro' ? 'macro sheet' : d.kind;
      t.append(k);
    }
    t.addEventListener('click', () => send('activate', { doc: d.name, sheet: d.sheet }));
    tabs.append(t);
    if (d.active) active = d;
  });
  $('doctitle').textContent = active ? '— ' + active.name + (active.alias ? ' (' + active.alias + ')' : '') : '';
  const sheets = $('sheettabs');
  sheets.replaceChildren();
  if (!active) return;
  active.sheets.forEach((sh, i) => {
    const t = document.createElement('button');
    t.type = 'button';
    t.className = 'tab sheet';
    t.setAttribute('role', 'tab');
    t.setAttribute('aria-selected', i === active.sheet ? 'true' : 'false');
    t.dataset.sheet = sh.name;
    t.textContent = sh.name;
    if (sh.kind !== 'worksheet') {
      const k = document.createElement('span');
      k.className = 'kind';
      k.textContent = sh.kind === 'macro' ? 'macro' : sh.kind;
      t.append(k);
    }
    t.addEventListener('click', () => send('activate', { doc: active.name, sheet: i }));
    sheets.append(t);
  });
}

function renderGridState(g, old) {
  const scroll = $('grid-scroll');
  if (!g) {
    page.cells.clear();
    page.sheetKey = '';
    $('grid-view').replaceChildren();
    $('namebox').textContent = '';
    if (document.activeElement !== $('formula')) $('formula').value = '';
    $('chartview').hidden = true;
    return;
  }
  const key = g.doc + '\u0000' + g.sheet;
  if (key !== page.sheetKey) {
    page.sheetKey = key;
    page.cells.clear();
    page.pendingSel = null;
    scroll.scrollTop = 0;
    scroll.scrollLeft = 0;
    closeEditor(false);
  }
  $('chartview').hidden = g.kind !== 'chart';
  scroll.hidden = g.kind === 'chart';
  if (g.kind === 'chart') {
    $('chartview').textContent = 'Chart sheet';
    return;
  }
  if (!old || JSON.stringify(old.widths) !== JSON.stringify(g.widths)) setWidths(g.widths);
  // The published window replaces what was cached for those cells.
  for (const k of Array.from(page.cells.keys())) {
    const [r, c] = k.split(',').map(Number);
    if (r >= g.top && r < g.top + g.rows && c >= g.left && c < g.left + g.cols) page.cells.delete(k);
  }
  for (const [r, c, text, kind, fill] of g.cells) page.cells.set(r + ',' + c, [text, kind, fill]);
  // A state published before the host saw this page's latest selection must not undo it.
  const pending = page.pendingSel;
  if (pending && g.sel && sameSel(g.sel, pending) && !page.dragging) page.pendingSel = null;
  else if (pending) { g.sel = { ...pending }; g.formula = null; }
  if (g.sel) {
    $('namebox').textContent = cellName(g.sel.row, g.sel.col);
    if (document.activeElement !== $('formula') && g.formula !== null) $('formula').value = g.formula || '';
  }
  drawGrid();
  const want = page.wantEdit;
  if (want && !page.pendingSel && g.sel) {
    page.wantEdit = null;
    if (g.sel.row === want.r && g.sel.col === want.c && !page.editing) openEditor(g.formula || '');
  }
}

function setWidths(chars) {
  page.widths = chars.map((w) => Math.max(8, Math.round(w * 7 + 5)));
  page.lefts = [0];
  for (const w of page.widths) page.lefts.push(page.lefts[page.lefts.length - 1] + w);
  sizeSpacer();
}

// The scroll range ends where the last row and column sit whole at the bottom right, since
// the grid is drawn from a whole first row and column.
function sizeSpacer() {
  const g = page.state && page.state.grid;
  if (!g || !page.widths.length) return;
  const scroll = $('grid-scroll');
  const fullRows = Math.max(1, Math.floor((scroll.clientHeight - ROW_H) / ROW_H));
  let k = g.maxCols;
  while (k > 0 && page.lefts[g.maxCols] - page.lefts[k - 1] <= scroll.clientWidth - HEAD_W) k--;
  const sp = $('grid-spacer');
  sp.style.width = (page.lefts[k] + scroll.clientWidth) + 'px';
  sp.style.height = (Math.max(0, g.maxRows - fullRows) * ROW_H + scroll.clientHeight) + 'px';
}

// The rows and columns that fit in the window at the current scroll position.
function visibleRange() {
  const scroll = $('grid-scroll');
  const g = page.state.grid;
  const top = Math.min(g.maxRows, Math.floor(scroll.scrollTop / ROW_H) + 1);
  let left = 1;
  while (left < g.maxCols && page.lefts[left] <= scroll.scrollLeft) left++;
  const rows = Math.max(1, Math.ceil((scroll.clientHeight - ROW_H) / ROW_H));
  let cols = 0;
  let x = HEAD_W;
  while (left + cols <= g.maxCols && x < scroll.clientWidth) { x += page.widths[left + cols - 1] || 64; cols++; }
  return { top, left, rows: Math.min(rows, g.maxRows - top + 1), cols: Math.max(1, cols) };
}

function div(cls, text, x, y, w) {
  const d = document.createElement('div');
  d.className = cls;
  d.style.left = x + 'px';
  d.style.top = y + 'px';
  d.style.width = w + 'px';
  if (text !== '') d.textContent = text;
  return d;
}

// Draws only the visible cells; the spacer gives the scroll bars the sheet's full size.
function drawGrid() {
  const g = page.state && page.state.grid;
  if (!g || g.kind === 'chart' || !page.widths.length) return;
  const scroll = $('grid-scroll');
  const view = $('grid-view');
  const v = visibleRange();
  view.style.transform = 'translate(' + scroll.scrollLeft + 'px,' + scroll.scrollTop + 'px)';
  view.style.width = scroll.clientWidth + 'px';
  view.style.height = scroll.clientHeight + 'px';
  const sel = g.sel || { r1: 0, c1: 0, r2: -1, c2: -1, row: 0, col: 0 };
  const frag = document.createDocumentFragment();
  const r1c1 = page.state.r1c1;
  frag.append(div('corner', '', 0, 0, HEAD_W));
  let x = HEAD_W;
  for (let c = v.left; c < v.left + v.cols; c++) {
    const w = page.widths[c - 1];
    const h = div('ch' + (c >= sel.c1 && c <= sel.c2 ? ' on' : ''), r1c1 ? String(c) : columnName(c), x, 0, w);
    h.dataset.c = c;
    frag.append(h);
    x += w;
  }
  for (let i = 0; i < v.rows; i++) {
    const r = v.top + i;
    const y = (i + 1) * ROW_H;
    const h = div('rh' + (r >= sel.r1 && r <= sel.r2 ? ' on' : ''), String(r), 0, y, HEAD_W);
    h.dataset.r = r;
    frag.append(h);
    x = HEAD_W;
    for (let c = v.left; c < v.left + v.cols; c++) {
      const w = page.widths[c - 1];
      const cell = page.cells.get(r + ',' + c);
      let cls = 'c';
      if (cell) cls += ' ' + cell[1];
      if (r >= sel.r1 && r <= sel.r2 && c >= sel.c1 && c <= sel.c2) cls += ' sel';
      if (r === sel.row && c === sel.col) cls += ' active';
      const d = div(cls, cell ? cell[0] : '', x, y, w);
      d.dataset.r = r;
      d.dataset.c = c;
      if (cell && /^#[0-9a-fA-F]{6}$/.test(cell[2])) d.style.backgroundColor = cell[2];
      frag.append(d);
      x += w;
    }
  }
  view.replaceChildren(frag);
  sendView();
}

// ---- selecting and typing --------------------------------------------------------------

function sameSel(a, b) {
  return a.r1 === b.r1 && a.c1 === b.c1 && a.r2 === b.r2 && a.c2 === b.c2 && a.row === b.row && a.col === b.col;
}

function select(r1, c1, r2, c2, row, col) {
  const g = page.state && page.state.grid;
  if (!g) return;
  const sel = { r1: Math.min(r1, r2), c1: Math.min(c1, c2), r2: Math.max(r1, r2), c2: Math.max(c1, c2), row, col };
  g.sel = { ...sel }; // drawn at once; the host's own answer follows in a later state
  page.pendingSel = sel;
  $('namebox').textContent = cellName(row, col);
  drawGrid();
  send('select', { doc: g.doc, sheet: g.sheet, ...sel }).then((r) => {
    if (!r.ok && page.pendingSel === sel) page.pendingSel = null;
  });
}

function cellAt(target) {
  const el = target.closest('.c');
  return el ? { r: Number(el.dataset.r), c: Number(el.dataset.c) } : null;
}

function moveActive(dr, dc, extend) {
  const g = page.state && page.state.grid;
  if (!g || !g.sel) return;
  const clamp = (v, hi) => Math.max(1, Math.min(hi, v));
  if (extend) {
    const a = page.anchor || { r: g.sel.row, c: g.sel.col };
    page.anchor = a;
    const far = { r: g.sel.r1 === a.r ? g.sel.r2 : g.sel.r1, c: g.sel.c1 === a.c ? g.sel.c2 : g.sel.c1 };
    const r = clamp(far.r + dr, g.maxRows), c = clamp(far.c + dc, g.maxCols);
    select(a.r, a.c, r, c, a.r, a.c);
  } else {
    const r = clamp(g.sel.row + dr, g.maxRows), c = clamp(g.sel.col + dc, g.maxCols);
    page.anchor = { r, c };
    select(r, c, r, c, r, c);
  }
  scrollIntoView(g.sel.row === page.anchor.r ? g.sel.r2 : g.sel.row, g.sel.col);
}

// Scrolls by whole rows and columns until the cell is wholly in view.
function scrollIntoView(r, c) {
  const scroll = $('grid-scroll');
  const v = visibleRange();
  const fullRows = Math.max(1, Math.floor((scroll.clientHeight - ROW_H) / ROW_H));
  if (r < v.top) scroll.scrollTop = (r - 1) * ROW_H;
  else if (r > v.top + fullRows - 1) scroll.scrollTop = (r - fullRows) * ROW_H;
  const room = scroll.clientWidth - HEAD_W;
  if (c < v.left) {
    scroll.scrollLeft = page.lefts[c - 1];
  } else if (page.lefts[c] - page.lefts[v.left - 1] > room) {
    let left = c;
    while (left > 1 && page.lefts[c] - page.lefts[left - 2] <= room) left--;
    scroll.scrollLeft = page.lefts[left - 1];
  }
}

function openEditor(initial) {
  const g = page.state && page.state.grid;
  if (!g || !g.sel || g.kind === 'chart') return;
  const r = g.sel.row, c = g.sel.col;
  scrollIntoView(r, c);
  const v = visibleRange();
  const ed = $('celledit');
  const scroll = $('grid-scroll');
  ed.style.left = (HEAD_W + page.lefts[c - 1] - page.lefts[v.left - 1]) + 'px';
  ed.style.top = ((r - v.top + 1) * ROW_H) + 'px';
  ed.style.minWidth = Math.max(page.widths[c - 1], 80) + 'px';
  ed.style.maxWidth = (scroll.clientWidth - 20) + 'px';
  ed.value = initial;
  ed.hidden = false;
  page.editing = { r, c, doc: g.doc, sheet: g.sheet };
  ed.focus();
  ed.setSelectionRange(ed.value.length, ed.value.length);
}

function closeEditor(commit) {
  const ed = $('celledit');
  const e = page.editing;
  page.editing = null;
  ed.hidden = true;
  if (commit && e) send('enter', { doc: e.doc, sheet: e.sheet, row: e.r, col: e.c, text: ed.value });
  return e;
}

// Opens the editor on the active cell's formula; while the host has not yet shown this
// page's latest selection the formula is not known, so the editor opens when it is (an
// editor opened empty would clear the cell on Enter).
function editFormula() {
  const g = page.state && page.state.grid;
  if (!g || !g.sel) return;
  if (page.pendingSel) { page.wantEdit = { r: g.sel.row, c: g.sel.col }; return; }
  openEditor(g.formula || '');
}

// ---- the add-in's progress icon and interrupt box ------------------------------------------

function renderIcon(icon) {
  $('icon-tile').hidden = !icon;
  if (!icon) return;
  icon.lines.forEach((line, i) => {
    const e = $('icon-line' + (i + 1));
    e.textContent = line.text;
    e.style.color = line.color;
    e.style.backgroundColor = line.background;
  });
}

function renderInterrupt(box) {
  const panel = $('interrupt');
  panel.hidden = !box;
  if (!box) return;
  $('interrupt-title').textContent = box.caption;
  const lines = $('interrupt-lines');
  if (lines.children.length !== box.lines.length) {
    lines.replaceChildren(...box.lines.map(() => {
      const line = document.createElement('div');
      line.className = 'interrupt-line';
      return line;
    }));
  }
  box.lines.forEach((text, i) => { lines.children[i].textContent = text; });
}

// What the page passes on while a command runs goes straight to the host, not after the
// requests queued before it: the command that holds the host is one of those.
function sendNow(kind, body) {
  fetch('/api/' + kind, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body), credentials: 'same-origin' }).catch(() => {});
}

function pressEscape() {
  sendNow('key', { key: 'Escape' });
}

// ---- message boxes of the host -----------------------------------------------------------

const ICONS = { stop: '⛔', question: '?', exclamation: '⚠', information: 'ℹ' };

function renderBox(box) {
  const overlay = $('box-overlay');
  if (!box || box.id === page.answeredBox) {
    overlay.hidden = true;
    if (!box) page.answeredBox = 0;
    return;
  }
  if (!overlay.hidden && overlay.dataset.id === String(box.id)) return;
  closeMenus();
  closeEditor(false);
  overlay.dataset.id = box.id;
  $('box-title').textContent = box.title;
  $('box-text').textContent = box.text;
  const icon = $('box-icon');
  icon.className = 'icon ' + box.icon;
  icon.textContent = ICONS[box.icon] || '';
  const buttons = $('box-buttons');
  buttons.replaceChildren();
  box.buttons.forEach((b, i) => {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.textContent = b.text;
    btn.dataset.answer = b.id;
    if (i === box.default) btn.classList.add('default');
    btn.addEventListener('click', () => answerBox(box.id, b.id));
    buttons.append(btn);
  });
  overlay.hidden = false;
  const def = buttons.children[box.default] || buttons.children[0];
  if (def) def.focus();
}

function answerBox(id, answer) {
  page.answeredBox = id;
  $('box-overlay').hidden = true;
  send('box', { id, answer });
}

// ---- the page's own dialogs --------------------------------------------------------------

function activeDoc() {
  return page.state ? page.state.docs.find((d) => d.active) : undefined;
}

function showDialog(id) {
  for (const d of ['open-dialog', 'saveas-dialog', 'confirm-dialog']) $(d).hidden = d !== id;
  $('page-overlay').hidden = !id;
}

function confirmBox(text, okText) {
  return new Promise((resolve) => {
    $('confirm-text').textContent = text;
    $('confirm-ok').textContent = okText;
    showDialog('confirm-dialog');
    const done = (v) => { showDialog(null); $('confirm-ok').onclick = $('confirm-cancel').onclick = null; resolve(v); };
    $('confirm-ok').onclick = () => done(true);
    $('confirm-cancel').onclick = () => done(false);
    $('confirm-cancel').focus();
  });
}

async function loadFiles(select) {
  const list = $('file-list');
  list.replaceChildren();
  $('open-ok').disabled = true;
  let data = { files: [] };
  try {
    const res = await fetch('/api/files', { credentials: 'same-origin' });
    data = await res.json();
  } catch (e) {
    $('open-message').textContent = 'The list of files could not be read.';
  }
  for (const f of data.files) {
    const li = document.createElement('li');
    li.setAttribute('role', 'option');
    li.textContent = f.name;
    li.dataset.name = f.name;
    li.addEventListener('click', () => pickFile(li));
    li.addEventListener('dblclick', () => { pickFile(li); openChosen(); });
    list.append(li);
    if (f.name === select) pickFile(li);
  }
  if (!data.files.length) $('open-message').textContent = 'The workspace folder has no files yet: upload one.';
}

function pickFile(li) {
  for (const x of $('file-list').children) x.setAttribute('aria-selected', x === li ? 'true' : 'false');
  $('open-ok').disabled = false;
}

function openDialog() {
  $('open-message').textContent = '';
  $('upload-input').value = '';
  showDialog('open-dialog');
  loadFiles();
}

async function openChosen() {
  const li = $('file-list').querySelector('[aria-selected="true"]');
  if (!li) return;
  const r = await send('open', { name: li.dataset.name }, true);
  if (r.ok) showDialog(null);
  else $('open-message').textContent = r.body.error || 'The file could not be opened.';
}

async function upload(file) {
  const msg = $('open-message');
  const ext = (file.name.match(/\.[^.]*$/) || [''])[0].toLowerCase();
  if (!['.xlsx', '.ods', '.csv'].includes(ext)) { msg.textContent = 'Only .xlsx, .ods and .csv files can be uploaded.'; return; }
  if (file.size > MAX_UPLOAD) { msg.textContent = '"' + file.name + '" is too large to upload: the limit is 16 MB.'; return; }
  const form = new FormData();
  form.append('file', file, file.name);
  let res, data = {};
  try {
    res = await fetch('/api/upload', { method: 'POST', body: form, credentials: 'same-origin' });
    try { data = await res.json(); } catch (e) { /* no message */ }
  } catch (e) {
    msg.textContent = 'The upload did not reach kvhost.';
    return;
  }
  if (!res.ok) {
    msg.textContent = data.error || (res.status === 413 ? '"' + file.name + '" is too large to upload: the limit is 16 MB.'
      : 'The upload was refused (' + res.status + ').');
    return;
  }
  msg.textContent = 'Uploaded "' + data.stored + '".';
  loadFiles(data.stored);
}

function saveActive() {
  const d = activeDoc();
  if (d) send('save', { doc: d.name });
}

function saveAsDialog() {
  const d = activeDoc();
  if (!d) return;
  $('saveas-name').value = d.name.replace(/\.[^.]*$/, '') + '.xlsx';
  $('saveas-message').textContent = '';
  showDialog('saveas-dialog');
  $('saveas-name').focus();
}

async function saveAsChosen(replace) {
  const d = activeDoc();
  const name = $('saveas-name').value.trim();
  if (!d || !name) return;
  const r = await send('saveas', { doc: d.name, name, replace: !!replace }, true);
  if (r.ok) { showDialog(null); return; }
  if (r.body.exists) {
    if (await confirmBox(r.body.error + ' Replace it?', 'Replace')) {
      showDialog('saveas-dialog');
      return saveAsChosen(true);
    }
    showDialog('saveas-dialog');
    return;
  }
  $('saveas-message').textContent = r.body.error || 'The workbook could not be saved.';
}

async function closeActive() {
  const d = activeDoc();
  if (!d) return;
  if (d.dirty && !(await confirmBox('Close "' + d.name + '" without saving? The changes since it was last saved are lost.', 'Close'))) return;
  send('close', { doc: d.name });
}

async function download() {
  const d = activeDoc();
  if (!d) return;
  let res;
  try {
    res = await fetch('/api/download?doc=' + encodeURIComponent(d.name), { credentials: 'same-origin' });
  } catch (e) {
    showNotice('The workbench cannot reach kvhost: is it still running?');
    return;
  }
  if (!res.ok) {
    let data = {};
    try { data = await res.json(); } catch (e) { /* no message */ }
    showNotice(data.error || 'The download failed.');
    return;
  }
  const blob = await res.blob();
  const cd = res.headers.get('Content-Disposition') || '';
  const m = /filename="([^"]+)"/.exec(cd);
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = m ? m[1] : 'workbook.xlsx';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// A beep, seen: the window's frame flashes once.
function flash() {
  const w = $('window');
  w.classList.remove('beep');
  void w.offsetWidth; // restarts the animation when beeps come close together
  w.classList.add('beep');
}

// ---- notices -----------------------------------------------------------------------------

function showNotice(text) {
  $('notice-text').textContent = text;
  $('notice').hidden = false;
}

// ---- wiring ------------------------------------------------------------------------------

function modalUp() {
  return !$('box-overlay').hidden || !$('page-overlay').hidden;
}

function wire() {
  const scroll = $('grid-scroll');
  scroll.addEventListener('scroll', () => {
    if (page.editing) closeEditor(true);
    drawGrid();
  });
  new ResizeObserver(() => { sizeSpacer(); drawGrid(); }).observe(scroll);

  const view = $('grid-view');
  view.addEventListener('mousedown', (e) => {
    const at = cellAt(e.target);
    if (!at || e.button !== 0) return;
    e.preventDefault();
    scroll.focus();
    if (page.editing) closeEditor(true);
    const g = page.state.grid;
    // The second press of a double click, read here: the grid is redrawn under the pointer
    // between the presses, so the browser's own dblclick never reaches a cell.
    if (e.detail === 2 && g.sel && g.sel.row === at.r && g.sel.col === at.c) {
      page.dragging = false;
      editFormula();
      return;
    }
    if (e.shiftKey && g.sel) {
      const a = page.anchor || { r: g.sel.row, c: g.sel.col };
      select(a.r, a.c, at.r, at.c, a.r, a.c);
    } else {
      page.anchor = at;
      page.dragging = true;
      g.sel = { r1: at.r, c1: at.c, r2: at.r, c2: at.c, row: at.r, col: at.c };
      page.pendingSel = { ...g.sel };
      drawGrid();
    }
  });
  view.addEventListener('mousemove', (e) => {
    if (!page.dragging) return;
    const at = cellAt(e.target);
    const g = page.state.grid;
    if (!at || !page.anchor) return;
    const a = page.anchor;
    g.sel = { r1: Math.min(a.r, at.r), c1: Math.min(a.c, at.c), r2: Math.max(a.r, at.r), c2: Math.max(a.c, at.c), row: a.r, col: a.c };
    page.pendingSel = { ...g.sel };
    drawGrid();
  });
  window.addEventListener('mouseup', () => {
    if (!page.dragging) return;
    page.dragging = false;
    const s = page.state.grid.sel;
    select(s.r1, s.c1, s.r2, s.c2, s.row, s.col);
  });

  scroll.addEventListener('keydown', (e) => {
    if (modalUp() || page.editing) return;
    const moves = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    if (moves[e.key]) { e.preventDefault(); moveActive(...moves[e.key], e.shiftKey); return; }
    if (e.key === 'Enter') { e.preventDefault(); moveActive(e.shiftKey ? -1 : 1, 0, false); return; }
    if (e.key === 'Tab') { e.preventDefault(); moveActive(0, e.shiftKey ? -1 : 1, false); return; }
    if (e.key === 'F2') { e.preventDefault(); editFormula(); return; }
    if (e.key === 'Delete') {
      e.preventDefault();
      const g = page.state.grid;
      if (g && g.sel) send('enter', { doc: g.doc, sheet: g.sheet, row: g.sel.row, col: g.sel.col, text: '' });
      return;
    }
    if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) { e.preventDefault(); openEditor(e.key); }
  });

  const ed = $('celledit');
  ed.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      closeEditor(true);
      scroll.focus();
      if (e.key === 'Enter') moveActive(e.shiftKey ? -1 : 1, 0, false);
      else moveActive(0, e.shiftKey ? -1 : 1, false);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeEditor(false);
      scroll.focus();
    }
  });

  const fb = $('formula');
  fb.addEventListener('keydown', (e) => {
    const g = page.state && page.state.grid;
    if (e.key === 'Enter' && g && g.sel) {
      e.preventDefault();
      send('enter', { doc: g.doc, sheet: g.sheet, row: g.sel.row, col: g.sel.col, text: fb.value });
      scroll.focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      fb.value = g && g.sel && g.formula ? g.formula : '';
      scroll.focus();
    }
  });

  document.addEventListener('click', () => closeMenus());
  document.addEventListener('keydown', (e) => {
    if (!$('box-overlay').hidden) {
      const box = page.state && page.state.box;
      if (!box) return;
      if (e.key === 'Escape') {
        const cancel = box.buttons.find((b) => b.text === 'Cancel') || (box.buttons.length === 1 ? box.buttons[0] : null);
        if (cancel) { e.preventDefault(); answerBox(box.id, cancel.id); }
      }
      return;
    }
    if (!$('page-overlay').hidden) {
      if (e.key === 'Escape') { e.preventDefault(); showDialog(null); }
      return;
    }
    const bar = page.state && page.state.bar;
    if (!bar) return;
    // Esc while a command runs reaches the add-in as a key press, which is how a long
    // training run is interrupted.
    if (e.key === 'Escape' && page.openMenu < 0 && !page.editing && page.state.status !== 'Ready') {
      e.preventDefault();
      pressEscape();
      return;
    }
    if (e.altKey && e.key.length === 1) {
      const mi = bar.menus.findIndex((m) => accelKey(m.text) === e.key.toLowerCase());
      if (mi >= 0) { e.preventDefault(); toggleMenu(mi); }
      return;
    }
    if (page.openMenu >= 0) {
      if (e.key === 'Escape') { e.preventDefault(); closeMenus(); return; }
      const items = bar.menus[page.openMenu].items;
      const ii = items.findIndex((it) => it.text !== '-' && accelKey(it.text) === e.key.toLowerCase());
      if (ii >= 0) { e.preventDefault(); chooseItem(bar, page.openMenu, ii); }
    }
  });

  // A click into the interrupt box reaches the box (it then tells which stage a search is in);
  // its ESC button stops the run as the key does.
  $('interrupt-lines').addEventListener('click', () => sendNow('interruptbox', {}));
  $('interrupt-esc').addEventListener('click', (e) => { e.stopPropagation(); pressEscape(); });
  $('notice-close').addEventListener('click', () => { $('notice').hidden = true; });
  $('tb-open').addEventListener('click', openDialog);
  $('tb-save').addEventListener('click', saveActive);
  $('tb-saveas').addEventListener('click', saveAsDialog);
  $('tb-download').addEventListener('click', download);
  $('tb-close').addEventListener('click', closeActive);
  $('open-ok').addEventListener('click', openChosen);
  $('open-cancel').addEventListener('click', () => showDialog(null));
  $('upload-input').addEventListener('change', (e) => { if (e.target.files[0]) upload(e.target.files[0]); });
  $('saveas-ok').addEventListener('click', () => saveAsChosen(false));
  $('saveas-cancel').addEventListener('click', () => showDialog(null));
  $('saveas-name').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); saveAsChosen(false); } });
}

// The token has become a cookie: drop it from the address bar so it is not shared by accident.
if (location.search.includes('token=')) history.replaceState(null, '', '/');
wire();
connect();
