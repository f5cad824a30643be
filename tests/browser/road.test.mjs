// The whole road in a browser: PKService records a simulated KT call,
// PKManager files it into the archive and the index, and PKHttp (started by
// PKService) lets the browser find today's call and play it at the length
// the index gives.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

h.skipUnlessReady();

const build = process.env.PK_BUILD_ROOT;
const serial = 'VARNET_KT100005';
let root, sim, web, browser;
const children = [];

function run(program, args, env, name) {
    const log = fs.openSync(path.join(root, `${name}.stderr`), 'w');
    const child = spawn(program, args, {env: {...process.env, ...env}, stdio: ['ignore', log, log]});
    child.exitedAs = null;
    child.on('exit', (code, signal) => { child.exitedAs = {code, signal}; });
    children.push(child);
    return child;
}

async function end(child) {
    if (!child || child.exitedAs) return;
    child.kill('SIGTERM');
    if (!await h.eventually(() => child.exitedAs, 15000, 50)) child.kill('SIGKILL');
    await h.eventually(() => child.exitedAs, 5000, 50);
}

// The calls rows of the index, through the sqlite3 command.
function rows() {
    const db = path.join(root, 'PKManager', 'Records.db');
    if (!fs.existsSync(db)) return [];
    const out = spawnSync('sqlite3', ['-readonly', '-separator', '|', db, 'SELECT DATE, TIME, CO, LENGTH FROM calls'],
                          {encoding: 'utf8'});
    return out.status === 0 ? out.stdout.split('\n').filter(Boolean).map((l) => l.split('|')) : [];
}

before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'pkwebroad-'));
    for (const d of ['PKService', 'PKManager', 'PKHttpServer'])
        fs.cpSync(path.join(build, d), path.join(root, d), {recursive: true});
    fs.rmSync(path.join(root, 'PKManager', 'TempData'), {recursive: true, force: true});
    fs.rmSync(path.join(root, 'PKManager', 'locks'), {recursive: true, force: true});
    const prepared = spawnSync(process.env.PK_DEMOROOT, [root], {encoding: 'utf8'});
    assert.equal(prepared.status, 0, prepared.stderr);
    const admin = spawnSync(path.join(root, 'PKHttpServer', 'PKHttp'), ['--create-admin', 'admin'],
                            {input: 'adminpw\n', env: {...process.env, PHONARK_ROOT: root}, encoding: 'utf8'});
    assert.equal(admin.status, 0, admin.stderr);
    const ports = await Promise.all([h.freePort(), h.freePort(), h.freePort()]);
    fs.writeFileSync(path.join(root, 'registry.ini'),
                     `[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=${ports[0]}\r\npushport=${ports[1]}\r\n` +
                     `webport=${ports[2]}\r\nbindaddress=127.0.0.1\r\nfailedlogindelayms=0\r\n` +
                     '[SOFTWARE\\Phonark4\\PKService]\r\ntrey=1\r\n');
    web = `http://127.0.0.1:${ports[2]}`;
    sim = path.join(root, 'sim');
    fs.mkdirSync(sim);
    // One call of 6 s on KT channel 11, with two tones.
    fs.writeFileSync(path.join(sim, 'calls.txt'),
                     `unit ${serial} kt rate 192000\nplug ${serial}\nwait open ${serial}\nafter 2000\n` +
                     `say ${serial} call 11 6000 400 700\n`);
    run(process.env.PK_UNITSIM, ['--folder', sim, '--script', path.join(sim, 'calls.txt')], {}, 'pkunitsim');
    assert.ok(await h.eventually(() => fs.existsSync(path.join(sim, 'ready')), 10000));
    run(path.join(root, 'PKService', 'PKService'), [], {PHONARK_ROOT: root, PHONARK_USB: `sim:${sim}`}, 'PKService');
    browser = await h.launchBrowser();
});

after(async () => {
    await browser?.close();
    for (const c of children.slice().reverse()) await end(c);
    if (root) fs.rmSync(root, {recursive: true, force: true});
});

test("today's simulated call is found and plays at the index row's length", {timeout: 120000}, async () => {
    const filed = await h.eventually(() => rows().length > 0, 60000, 500);
    assert.ok(filed, 'the call was filed into the index');
    const [day, time, line, length] = rows()[0];
    const [hh, mm, ss] = length.split(':').map(Number);
    const seconds = hh * 3600 + mm * 60 + ss;
    const answers = await h.eventually(async () => {
        try {
            return (await fetch(web + '/')).ok;
        } catch {
            return false;
        }
    }, 20000, 200);
    assert.ok(answers, 'PKHttp answers');

    const {page} = await h.watchedPage(browser.context);
    await h.login(page, web, 'admin', 'adminpw');
    const date = `${day.slice(6, 8)}.${day.slice(4, 6)}.${day.slice(0, 4)}`;
    await h.search(page, web, date, '00:00:00', '23:59:59');
    const found = await h.rows(page);
    const url = found.map((r) => r.rec).find((rec) => h.decodeRec(rec) === `/${day}/${line}${time.replaceAll(':', '')}.wav`);
    assert.ok(url, `${line} ${time} in ${JSON.stringify(found)}`);
    await page.click(`img.play[data-rec="${url}"]`);
    assert.ok(await h.eventually(async () => (await h.playerTime(page)) > 0.3, 5000, 50), 'playback started');
    const decoded = (await h.decodeMp3(page, url)).seconds;
    assert.ok(Math.abs(decoded - seconds) <= 1, `decoded ${decoded} s, index ${length}`);
});
