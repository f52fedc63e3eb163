// Browser tests of the web workbench: kvhost serve on a temporary workspace, driven through
// Debian's chromium with puppeteer-core, as a person would use it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const require = createRequire(path.join(repo, 'web', 'package.json'));
const puppeteer = require('puppeteer-core');

const kvhost = process.env.KVHOST || path.join(repo, 'build/asan/bin/kvhost');
const FORBIDDEN = "Forbidden: this address needs the workbench's token.\n";

let root;       // the workspace folder kvhost serves
let server;     // the kvhost serve process
let base;       // http://127.0.0.1:PORT
let url;        // the printed address with its token
let browser;
let page;

function chromiumPath() {
  for (const p of ['/usr/bin/chromium', '/usr/bin/chromium-browser']) if (fs.existsSync(p)) return p;
  return 'chromium';
}

// Starts kvhost serve and waits for its one line; fails the run if it never comes.
function startServer(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(kvhost, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const fail = (why) => reject(new Error(why + '\nstdout: ' + out + '\nstderr: ' + err));
    const timer = setTimeout(() => fail('kvhost serve printed no address'), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^Kestrova workbench: (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]{32})$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, base: m[1], url: m[0].slice('Kestrova workbench: '.length) });
      }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => { clearTimeout(timer); fail('kvhost serve ended with ' + code); });
  });
}

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'kvweb-browser-'));
  fs.writeFileSync(path.join(root, 'sales.csv'), 'Item,Price,Qty\nApples,1.5,4\nPears,2.25,3\nPlums,3,7\n');
  ({ child: server, base, url } = await startServer(['serve', '--root', root, '--port', '0', path.join(root, 'sales.csv')]));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + fs.mkdtempSync(path.join(os.tmpdir(), 'kvweb-chrome-'))];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
  page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 700 });
  await page.goto(url);
  await page.waitForSelector('#grid-view .c[data-r="1"][data-c="1"]');
});

after(async () => {
  if (browser) await browser.close();
  if (server && server.exitCode === null) {
    const ended = new Promise((r) => server.on('exit', r));
    server.kill('SIGTERM');
    await ended;
  }
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

const cell = (r, c) => `#grid-view .c[data-r="${r}"][data-c="${c}"]`;
const cellText = (r, c) => page.evaluate((sel) => document.querySelector(sel)?.textContent, cell(r, c));

async function waitCell(r, c, text) {
  await page.waitForFunction((sel, t) => document.querySelector(sel)?.textContent === t, { timeout: 20000, polling: 100 }, cell(r, c), text);
}

// Clicks where the cell is drawn: the grid is redrawn with every state, so an element
// found a moment ago may already have been replaced by its twin.
async function cellCenter(r, c) {
  const at = await page.waitForFunction((sel) => {
    const e = document.querySelector(sel);
    if (!e) return null;
    const b = e.getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  }, { timeout: 20000, polling: 100 }, cell(r, c));
  return at.jsonValue();
}

async function clickCell(r, c, count = 1) {
  const { x, y } = await cellCenter(r, c);
  await page.mouse.click(x, y, { count });
}

async function typeInto(r, c, text) {
  await clickCell(r, c);
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

async function menuItem(menuText, itemText) {
  await page.click(`#menubar .menu[data-text="${menuText}"] > button`);
  await page.click(`#menubar .menu[data-text="${menuText}"] li[data-text="${itemText}"]`);
}

async function waitForMenu(menuText) {
  await page.waitForSelector(`#menubar .menu[data-text="${menuText}"]`, { timeout: 20000 });
}

test('a request without the token gets 403 and changes nothing', async () => {
  for (const q of ['', '?token=' + 'f'.repeat(32)]) {
    for (const p of ['/', '/workbench.js', '/api/files']) {
      const res = await fetch(base + p + q);
      assert.equal(res.status, 403, p + q);
      assert.equal(await res.text(), FORBIDDEN);
    }
    const res = await fetch(base + '/api/enter' + q, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ doc: 'sales.csv', sheet: 0, row: 9, col: 1, text: 'intruder' }),
    });
    assert.equal(res.status, 403);
  }
  // The sheet the page shows has no trace of it.
  assert.equal(await page.$eval('#grid-view', (v) => v.textContent.includes('intruder')), false);
});

test('the page shows the workbook and the &Kestrova menu', async () => {
  await waitForMenu('&Kestrova');
  const head = await page.$eval('#menubar .menu[data-text="&Kestrova"] > button', (b) => b.innerHTML);
  assert.equal(head, '<span><u>K</u>estrova</span>');
  assert.equal(await cellText(2, 1), 'Apples');
  assert.equal(await cellText(3, 2), '2.25');
  assert.equal(await page.$eval('#doctabs .tab[aria-selected="true"]', (t) => t.dataset.doc), 'sales.csv');
  assert.equal(await page.$eval('#status', (s) => s.textContent), 'Ready');
  assert.equal(new URL(page.url()).search, ''); // the token left the address bar
});

test('a value typed into a cell updates a formula that depends on it', async () => {
  await typeInto(1, 5, '21');
  await waitCell(1, 5, '21');
  await typeInto(1, 6, '=E1*2');
  await waitCell(1, 6, '42');
  await clickCell(1, 6);
  await page.waitForFunction(() => document.getElementById('formula').value === '=E1*2');
  assert.equal(await page.$eval('#namebox', (n) => n.textContent), 'F1');
  await typeInto(1, 5, '5');
  await waitCell(1, 6, '10');

  // A double click edits the formula itself, even straight after the cell was chosen.
  await clickCell(1, 5);
  await clickCell(1, 6, 2);
  await page.waitForSelector('#celledit:not([hidden])');
  await page.waitForFunction(() => document.getElementById('celledit').value === '=E1*2', { polling: 100 });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#celledit[hidden]');
  assert.equal(await cellText(1, 6), '10');
});

// The box the same command shows under the batch sink, on a fresh workspace of its own.
function batchBox(menu, command) {
  const other = fs.mkdtempSync(path.join(os.tmpdir(), 'kvweb-batch-'));
  try {
    const out = execFileSync(kvhost, ['--root', other, 'command', menu, command], { encoding: 'utf8' });
    const boxes = out.split('\n').map((l) => /^\s+\[(.*)\] \((?:[a-z]+; )?([A-Za-z ]+)\) (.*) -> \w+$/.exec(l)).filter(Boolean);
    assert.ok(boxes.length > 0, 'the command shows no box under the batch sink:\n' + out);
    const [, title, buttons, text] = boxes[boxes.length - 1];
    return { title, buttons: buttons.split(' '), text };
  } finally {
    fs.rmSync(other, { recursive: true, force: true });
  }
}

test("choosing an add-in menu item shows its box, and answering it returns control", async () => {
  const expected = batchBox('&Options', 'Status Of &Expert...');
  await menuItem('&Kestrova', '&Kestrova Menu...');
  await waitForMenu('E&xpert'); // the add-in's own bar is up
  await menuItem('&Options', 'Status Of &Expert...');
  await page.waitForSelector('#box-overlay:not([hidden])', { timeout: 20000 });
  const box = await page.evaluate(() => ({
    title: document.getElementById('box-title').textContent,
    text: document.getElementById('box-text').textContent,
    buttons: Array.from(document.querySelectorAll('#box-buttons button'), (b) => b.textContent),
  }));
  assert.equal(box.title, expected.title);
  assert.equal(box.text.replace(/\s+/g, ' '), expected.text);
  assert.deepEqual(box.buttons, expected.buttons);
  assert.match(await page.$eval('#status', (s) => s.textContent), /^Running Status Of Expert\.\.\.$/);

  await page.click('#box-buttons button');
  await page.waitForSelector('#box-overlay[hidden]');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Ready', { timeout: 20000 });
  // Control is back: the next command runs and takes the user back to the worksheet bar.
  await menuItem('&File', 'Return To &Excel');
  await waitForMenu('&Kestrova');
});

test('a sheet of 16384 rows scrolls to its last cell drawing only what is visible', async () => {
  await page.$eval('#grid-scroll', (s) => { s.scrollTop = s.scrollHeight; s.scrollLeft = s.scrollWidth; });
  await page.waitForSelector('#grid-view .rh[data-r="16384"]', { timeout: 20000 });
  await page.waitForSelector('#grid-view .ch[data-c="256"]');
  const drawn = await page.$$eval('#grid-view .c', (cs) => cs.length);
  assert.ok(drawn > 0 && drawn < 2000, 'cells drawn: ' + drawn);
  await typeInto(16384, 256, 'last');
  await waitCell(16384, 256, 'last');
  await page.$eval('#grid-scroll', (s) => { s.scrollTop = 0; s.scrollLeft = 0; });
  await page.waitForSelector(cell(1, 1));
});

test('a file name that leaves the workspace is refused in the page', async () => {
  const res = await page.evaluate(async () => {
    const r = await fetch('/api/open', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: '../../etc/passwd' }) });
    return { status: r.status, body: await r.json() };
  });
  assert.equal(res.status, 400);
  assert.equal(res.body.error, 'The name "../../etc/passwd" is not allowed: give a plain file name inside the workspace folder.');
  assert.equal(await page.$$eval('#doctabs .tab', (t) => t.length), 1);
});

test('File: uploads are checked, an upload opens, Save As writes it, a download is a copy, Close closes', async () => {
  const files = fs.mkdtempSync(path.join(os.tmpdir(), 'kvweb-files-'));
  fs.writeFileSync(path.join(files, 'notes.txt'), 'not a workbook');
  fs.writeFileSync(path.join(files, 'fake.xlsx'), 'plain text pretending');
  fs.writeFileSync(path.join(files, 'more.csv'), 'x,y\n7,8\n');
  const message = () => page.$eval('#open-message', (m) => m.textContent);
  await page.click('#tb-open');
  await page.waitForSelector('#open-dialog:not([hidden])');
  await page.waitForSelector('#file-list li[data-name="sales.csv"]');

  const input = await page.$('#upload-input');
  await input.uploadFile(path.join(files, 'notes.txt'));
  await page.waitForFunction(() => document.getElementById('open-message').textContent !== '');
  assert.equal(await message(), 'Only .xlsx, .ods and .csv files can be uploaded.');
  await input.uploadFile(path.join(files, 'fake.xlsx'));
  await page.waitForFunction(() => document.getElementById('open-message').textContent.includes('fake.xlsx'));
  assert.equal(await message(), '"fake.xlsx" is not an .xlsx workbook.');
  assert.deepEqual(fs.readdirSync(root).filter((n) => !n.startsWith('.') && n !== 'KESTROVA').sort(), ['sales.csv']);

  await input.uploadFile(path.join(files, 'more.csv'));
  await page.waitForFunction(() => document.getElementById('open-message').textContent === 'Uploaded "more.csv".');
  assert.equal(fs.readFileSync(path.join(root, 'more.csv'), 'utf8'), 'x,y\n7,8\n');
  await page.waitForSelector('#file-list li[data-name="more.csv"][aria-selected="true"]');
  await page.click('#open-ok');
  await page.waitForSelector('#doctabs .tab[data-doc="more.csv"][aria-selected="true"]', { timeout: 20000 });
  await waitCell(2, 2, '8');
  // The tabs switch the active document in the host.
  await page.click('#doctabs .tab[data-doc="sales.csv"]');
  await page.waitForSelector('#doctabs .tab[data-doc="sales.csv"][aria-selected="true"]', { timeout: 20000 });
  await waitCell(2, 1, 'Apples');
  await page.click('#doctabs .tab[data-doc="more.csv"]');
  await page.waitForSelector('#doctabs .tab[data-doc="more.csv"][aria-selected="true"]', { timeout: 20000 });
  await waitCell(2, 2, '8');

  // Save As under a name that leaves the workspace is refused; a plain one writes the file.
  await page.click('#tb-saveas');
  await page.waitForSelector('#saveas-dialog:not([hidden])');
  await page.$eval('#saveas-name', (i) => { i.value = '../escape.xlsx'; });
  await page.click('#saveas-ok');
  await page.waitForFunction(() => document.getElementById('saveas-message').textContent !== '');
  assert.equal(await page.$eval('#saveas-message', (m) => m.textContent),
    'The name "../escape.xlsx" is not allowed: give a plain file name inside the workspace folder.');
  assert.equal(fs.existsSync(path.join(root, '..', 'escape.xlsx')), false);
  await page.$eval('#saveas-name', (i) => { i.value = 'more copy.xlsx'; });
  await page.click('#saveas-ok');
  await page.waitForSelector('#doctabs .tab[data-doc="more copy.xlsx"]', { timeout: 20000 });
  assert.equal(fs.readFileSync(path.join(root, 'more copy.xlsx')).subarray(0, 2).toString(), 'PK');

  // The download is the workbook as .xlsx; it changes nothing in the workspace.
  const before = fs.readdirSync(root).sort();
  const dl = await page.evaluate(async () => {
    const r = await fetch('/api/download?doc=' + encodeURIComponent('more copy.xlsx'));
    const b = new Uint8Array(await r.arrayBuffer());
    return { status: r.status, disposition: r.headers.get('Content-Disposition'), head: String.fromCharCode(b[0], b[1]) };
  });
  assert.deepEqual(dl, { status: 200, disposition: 'attachment; filename="more copy.xlsx"', head: 'PK' });
  assert.deepEqual(fs.readdirSync(root).sort(), before);

  await page.click('#tb-close');
  await page.waitForFunction(() => !document.querySelector('#doctabs .tab[data-doc="more copy.xlsx"]'), { timeout: 20000 });
  await page.waitForSelector('#doctabs .tab[data-doc="sales.csv"][aria-selected="true"]');
  fs.rmSync(files, { recursive: true, force: true });
});

test('a full-height sheet opens, scrolls to its last row, and a second page sees changes without reloading', async () => {
  const rows = ['n,square'];
  for (let i = 1; i < 16384; i++) rows.push(i + ',' + i * i);
  fs.writeFileSync(path.join(root, 'tall.csv'), rows.join('\n') + '\n');
  await page.click('#tb-open');
  await page.waitForSelector('#file-list li[data-name="tall.csv"]');
  await page.click('#file-list li[data-name="tall.csv"]');
  await page.click('#open-ok');
  await page.waitForSelector('#doctabs .tab[data-doc="tall.csv"][aria-selected="true"]', { timeout: 60000 });
  await waitCell(2, 2, '1');
  await page.$eval('#grid-scroll', (s) => { s.scrollTop = s.scrollHeight; });
  await waitCell(16384, 1, '16383');
  assert.equal(await cellText(16384, 2), '268402689');

  // A second page on the same session is told of an entry made in the first.
  const other = await browser.newPage();
  try {
    await other.setViewport({ width: 900, height: 500 });
    await other.goto(base + '/'); // the cookie from the first visit carries the token
    await other.waitForSelector('#doctabs .tab[data-doc="tall.csv"][aria-selected="true"]');
    await other.waitForSelector(cell(1, 1));
    await page.bringToFront(); // a page in a background tab draws nothing on scrolling
    await page.$eval('#grid-scroll', (s) => { s.scrollTop = 0; });
    await typeInto(1, 3, '=COUNT(B2:B16384)+B16384');
    await other.waitForFunction((sel) => document.querySelector(sel)?.textContent === '268419072',
      { timeout: 20000, polling: 100 }, cell(1, 3)); // polled: a background tab runs no animation frames
  } finally {
    await other.close();
    await page.bringToFront();
  }
  await page.click('#tb-close');
  await page.waitForSelector('#confirm-dialog:not([hidden])'); // it has an unsaved entry
  assert.equal(await page.$eval('#confirm-text', (t) => t.textContent),
    'Close "tall.csv" without saving? The changes since it was last saved are lost.');
  await page.click('#confirm-ok');
  await page.waitForSelector('#doctabs .tab[data-doc="sales.csv"][aria-selected="true"]', { timeout: 20000 });
});

// Skipped: it starts the training by typing KV_NEW and KV_TRAIN into worksheet cells, and a
// registered command now answers #VALUE! on a worksheet (only a macro runs it), as it must: before,
// every recalculation started a new Expert and a new training. The page cannot run a macro or
// answer the Train dialog yet; the icon tile and the interrupt box are covered in process by
// web_training_test.cpp until it can.
test.skip('a training run shows the progress icon with its two lines, and the ESC question stops it', async () => {
  fs.copyFileSync(path.join(repo, 'examples', 'iris', 'IRIS.XLSX'), path.join(root, 'IRIS.XLSX'));
  await page.click('#tb-open');
  await page.waitForSelector('#file-list li[data-name="IRIS.XLSX"]');
  await page.click('#file-list li[data-name="IRIS.XLSX"]');
  await page.click('#open-ok');
  await page.waitForSelector('#doctabs .tab[data-doc="IRIS.XLSX"][aria-selected="true"]', { timeout: 20000 });
  await typeInto(1, 12, '=KV_NEW("IRIS.NET","",4,1,TRUE,4)');
  await waitCell(1, 12, 'TRUE');
  // Far more cycles than it will get: the run goes on until the ESC stops it.
  await typeInto(2, 12, '=KV_TRAIN(1000000,0.2,0.01,,TRUE,FALSE,IRIS.XLS!TRAIN)');
  await page.evaluate(() => fetch('/api/key', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ key: 'Escape' }) }));
  await page.waitForFunction(() => !document.getElementById('box-overlay').hidden &&
    document.getElementById('box-text').textContent === 'You Pressed ESC: Do You Wish To Stop?', { timeout: 60000, polling: 100 });

  // Meanwhile the icon sits where a minimised window does, with the error and the elapsed time
  // in the colour of the training algorithm.
  const icon = await page.evaluate(() => {
    const tile = document.getElementById('icon-tile');
    const b = tile.getBoundingClientRect();
    const line = (i) => {
      const e = document.getElementById('icon-line' + i);
      return { text: e.textContent, color: getComputedStyle(e).color, background: getComputedStyle(e).backgroundColor };
    };
    return { hidden: tile.hidden, left: b.left, bottom: b.bottom, height: innerHeight,
      title: document.getElementById('icon-title').textContent, lines: [line(1), line(2)] };
  });
  assert.equal(icon.hidden, false);
  assert.ok(icon.left < 100 && icon.bottom > icon.height - 120, JSON.stringify(icon));
  assert.equal(icon.title, 'Kestrova');
  assert.match(icon.lines[0].text, /^\d+\.\d*$/);
  assert.match(icon.lines[1].text, /^\d\d:\d\d$/, 'a new Expert is in auto-expert mode: hours and minutes');
  for (const l of icon.lines) {
    assert.equal(l.color, 'rgb(255, 0, 0)', 'red while BACKPERC trains');
    assert.equal(l.background, 'rgb(255, 255, 255)');
  }
  assert.equal(await page.$eval('#interrupt', (b) => b.hidden), true, 'a run from a cell has no interrupt box');
  const dir = path.join(repo, 'out');
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, 'workbench-training.png') });

  const yes = await page.$$eval('#box-buttons button', (bs) => bs.map((b) => b.textContent));
  assert.deepEqual(yes, ['Yes', 'No']);
  await page.click('#box-buttons button');
  await page.waitForSelector('#box-overlay[hidden]');
  // The recalculation after the entry may run the formula again: that run too is stopped as a
  // user would, pressing ESC while the icon trains and answering Yes, until the host is free
  // to close the workbook (so that entries elsewhere do not recalculate its formulas).
  let rounds = 0;
  for (;;) {
    const now = await page.evaluate(() => ({
      box: document.getElementById('box-overlay').hidden ? null : document.getElementById('box-text').textContent,
      training: !document.getElementById('icon-tile').hidden &&
        getComputedStyle(document.getElementById('icon-line1')).color !== 'rgb(0, 0, 0)',
      closed: !document.querySelector('#doctabs .tab[data-doc="IRIS.XLSX"]'),
      confirm: !document.getElementById('confirm-dialog').hidden,
    }));
    if (now.closed) break;
    assert.ok(++rounds < 300, 'the host never came back: ' + JSON.stringify(now));
    if (now.box) {
      assert.equal(now.box, 'You Pressed ESC: Do You Wish To Stop?');
      await page.click('#box-buttons button');
    } else if (now.training) {
      await page.evaluate(() => fetch('/api/key', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ key: 'Escape' }) }));
    } else if (now.confirm) {
      await page.click('#confirm-ok'); // closing without saving what the formulas wrote
    } else {
      await page.click('#tb-close');
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  await page.waitForSelector('#doctabs .tab[data-doc="sales.csv"][aria-selected="true"]', { timeout: 20000 });
  assert.equal(await cellText(1, 1), 'Item');
});

test('a screenshot of the workbench is written under out/', async () => {
  await typeInto(1, 4, 'Total');
  await typeInto(2, 4, '=B2*C2');
  await waitCell(2, 4, '6');
  await page.click('#menubar .menu[data-text="&Kestrova"] > button');
  await page.waitForSelector('#menubar .menu.open li[data-text="&Kestrova Menu..."]');
  const dir = path.join(repo, 'out');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'workbench.png');
  await page.screenshot({ path: file });
  const png = fs.readFileSync(file);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.ok(png.length > 10000);
  await page.keyboard.press('Escape');
});

test('SIGTERM stops kvhost serve cleanly and saves nothing the user did not save', async () => {
  const before = fs.readFileSync(path.join(root, 'sales.csv'), 'utf8');
  await browser.close();
  browser = null;
  const ended = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  server.kill('SIGTERM');
  assert.deepEqual(await ended, { code: 0, signal: null });
  assert.equal(fs.readFileSync(path.join(root, 'sales.csv'), 'utf8'), before); // edited, never saved
  const res = await fetch(base + '/?token=0').catch((e) => e);
  assert.ok(res instanceof Error, 'the port is closed');
});
