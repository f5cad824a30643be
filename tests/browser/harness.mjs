// The browser tests' harness: a fixture root served by PKHttp of build/root,
// and headless Debian Chromium driven through playwright-core.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';

const buildRoot = process.env.PK_BUILD_ROOT || '';
const nodeModules = process.env.PK_NODE_MODULES || '';

// Chromium from the setting PHONARK_CHROMIUM, else from PATH.
export function findChromium() {
    const set = process.env.PHONARK_CHROMIUM;
    if (set) return fs.existsSync(set) ? set : null;
    for (const dir of (process.env.PATH || '').split(':'))
        for (const name of ['chromium', 'chromium-browser']) {
            const p = path.join(dir, name);
            try {
                fs.accessSync(p, fs.constants.X_OK);
                return p;
            } catch {}
        }
    return null;
}

// Why the browser tests cannot run here, or null.
export function missing() {
    if (!findChromium()) return 'Chromium not found (PATH or PHONARK_CHROMIUM); run scripts/setup';
    if (!fs.existsSync(path.join(nodeModules, 'playwright-core')))
        return `playwright-core not in ${nodeModules}; run scripts/setup (npm ci of res/vendor)`;
    const res = path.join(buildRoot, 'PKManager', 'res');
    for (const f of ['jquery/jquery.min.js', 'jPlayer/jquery.jplayer.min.js', 'rec.js'])
        if (!fs.existsSync(path.join(res, f))) return `${res} lacks ${f}; build with the vendor files in place`;
    if (!fs.existsSync(path.join(buildRoot, 'PKHttpServer', 'PKHttp'))) return 'PKHttp is not built';
    return null;
}

// Leaves the script as skipped (ctest's skip code) when the tests cannot run.
export function skipUnlessReady() {
    const why = missing();
    if (why) {
        console.log(`SKIP browser tests: ${why}`);
        process.exit(77);
    }
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.unref();
        s.on('error', reject);
        s.listen(0, '127.0.0.1', () => {
            const {port} = s.address();
            s.close(() => resolve(port));
        });
    });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` (async) until it gives a truthy value or `ms` pass.
export async function eventually(check, ms = 5000, every = 100) {
    const end = Date.now() + ms;
    for (;;) {
        const v = await check();
        if (v) return v;
        if (Date.now() > end) return v;
        await sleep(every);
    }
}

// A fresh root with the fixture, and PKHttp on it. stop() ends PKHttp and
// removes the root.
export async function startServer({archiveOnly = false, cti = false, prepare = null} = {}) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pkbrowser-'));
    const made = spawnSync(process.env.PK_WEBFIXTURE,
                           [root, ...(archiveOnly ? ['--archive-only'] : []), ...(cti ? ['--cti'] : [])],
                           {encoding: 'utf8'});
    if (made.status !== 0) throw new Error(`pkwebfixture failed: ${made.stderr}`);
    const fixture = JSON.parse(made.stdout);
    const manager = path.join(root, 'PKManager');
    fs.cpSync(path.join(buildRoot, 'PKManager', 'res'), path.join(manager, 'res'), {recursive: true});
    const lang = path.join(buildRoot, 'PKManager', 'Language.db');
    if (fs.existsSync(lang)) fs.copyFileSync(lang, path.join(manager, 'Language.db'));
    const port = await freePort();
    fs.writeFileSync(path.join(root, 'registry.ini'),
                     '[SOFTWARE\\Phonark4\\PKHttp]\r\n' +
                     'consoleport=0\r\n' +
                     `webport=${port}\r\n` +
                     'bindaddress=127.0.0.1\r\n' +
                     'failedlogindelayms=0\r\n');
    if (prepare) await prepare(root, fixture);
    const log = fs.openSync(path.join(root, 'PKHttp.stderr'), 'w');
    const child = spawn(path.join(buildRoot, 'PKHttpServer', 'PKHttp'), [],
                        {env: {...process.env, PHONARK_ROOT: root}, stdio: ['ignore', log, log]});
    let exited = null;
    child.on('exit', (code, signal) => { exited = {code, signal}; });
    const base = `http://127.0.0.1:${port}`;
    const up = await eventually(async () => {
        if (exited) return false;
        try {
            await fetch(base + '/', {signal: AbortSignal.timeout(1000)});
            return true;
        } catch {
            return false;
        }
    }, 20000, 100);
    const stderr = () => fs.readFileSync(path.join(root, 'PKHttp.stderr'), 'utf8');
    const stop = async () => {
        if (!exited) {
            child.kill('SIGTERM');
            if (!await eventually(() => exited, 10000, 50)) child.kill('SIGKILL');
            await eventually(() => exited, 5000, 50);
        }
        fs.closeSync(log);
        fs.rmSync(root, {recursive: true, force: true});
    };
    if (!up) {
        const text = stderr();
        await stop();
        throw new Error(`PKHttp did not answer on ${base}: ${text}`);
    }
    return {root, manager, fixture, base, port, stop, stderr, child};
}

// Headless Chromium with a fresh profile; close() ends it and removes the profile.
export async function launchBrowser() {
    const require = createRequire(path.join(nodeModules, 'x.js'));
    const {chromium} = require('playwright-core');
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pkchromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: findChromium(),
        headless: true,
        chromiumSandbox: typeof process.getuid === 'function' && process.getuid() !== 0,
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
               '--mute-audio'],
        timeout: 30000,
    });
    context.setDefaultTimeout(10000);
    const close = async () => {
        await context.close().catch(() => {});
        fs.rmSync(profile, {recursive: true, force: true});
    };
    return {context, close};
}

// A page that records its console errors, page errors and failed requests.
export async function watchedPage(context) {
    const page = await context.newPage();
    const problems = [];
    // The browser's own look for /favicon.ico (none is served) is no fault of the page.
    page.on('console', (m) => {
        if (m.type() === 'error' && !m.location()?.url?.endsWith('/favicon.ico'))
            problems.push(`console: ${m.text()} (${m.location()?.url})`);
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    // A request cut short by the page itself (a navigation, a picture
    // changed while loading) is no fault.
    page.on('requestfailed', (r) => {
        const why = r.failure()?.errorText;
        if (why !== 'net::ERR_ABORTED') problems.push(`request failed: ${r.url()} ${why}`);
    });
    return {page, problems};
}

// Logs in through the login page; the response of the form's post.
export async function login(page, base, name, password) {
    await page.goto(base + '/');
    await page.fill('input[name=login]', name);
    await page.fill('input[name=password]', password);
    const [response] = await Promise.all([
        page.waitForNavigation(),
        page.click('input[type=submit]'),
    ]);
    return response;
}

// Runs the filter form for a day between two times; the records page loaded.
export async function search(page, base, date, from, to) {
    await page.goto(base + '/new');
    await page.fill('input[name=date1]', `${date} ${from}`);
    await page.fill('input[name=date2]', `${date} ${to}`);
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
}

// The rows of the records page: the cells' texts and the play link.
export function rows(page) {
    return page.$$eval('img.play', (imgs) => imgs.map((img) => {
        const cells = [...img.closest('tr').querySelectorAll('td')].map((td) => td.textContent.trim());
        return {rec: img.dataset.rec, cells};
    }));
}

// cp1251 bytes of a text of ASCII and Cyrillic letters.
export function cp1251(text) {
    return Buffer.from([...text].map((ch) => {
        const c = ch.codePointAt(0);
        if (c < 0x80) return c;
        if (c >= 0x410 && c <= 0x44f) return c - 0x410 + 0xc0;
        if (c === 0x401) return 0xa8;
        if (c === 0x451) return 0xb8;
        return 0x3f;
    }));
}

// The text of a record address: its %XX escapes are cp1251 bytes, as the
// pages (windows-1251) write them.
export function decodeRec(rec) {
    const bytes = [];
    for (let i = 0; i < rec.length; ++i) {
        if (rec[i] === '%' && i + 2 < rec.length) {
            bytes.push(parseInt(rec.slice(i + 1, i + 3), 16));
            i += 2;
        } else {
            bytes.push(...cp1251(rec[i]));
        }
    }
    return new TextDecoder('windows-1251').decode(Uint8Array.from(bytes));
}

// The address of a fixture record on the records page shown (its line and
// start time, or its archive file name), or undefined.
export async function recOf(page, day, record) {
    const names = [`/${day}/${record.line}${record.time.replaceAll(':', '')}.wav`, `/${day}/${record.file}`];
    const recs = await page.$$eval('img.play', (imgs) => imgs.map((i) => i.dataset.rec));
    return recs.find((r) => names.includes(decodeRec(r)));
}

// The MP3 of a record as the page fetches it (with its cookie), decoded by
// WebAudio: the answer's status and type, the channels and the seconds.
export function decodeMp3(page, url) {
    return page.evaluate(async (u) => {
        const answer = await fetch(u);
        const bytes = await answer.arrayBuffer();
        const buffer = await new OfflineAudioContext(1, 8000, 8000).decodeAudioData(bytes);
        return {status: answer.status, type: answer.headers.get('content-type'), channels: buffer.numberOfChannels,
                seconds: buffer.duration};
    }, url);
}

// The page's player position in seconds (null before it has an audio element).
export function playerTime(page) {
    return page.evaluate(() => document.querySelector('#jpId audio')?.currentTime ?? null);
}
