// Login, the lines page with its status script, the search and the records
// pages, in headless Chromium against PKHttp on the fixture root.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

h.skipUnlessReady();

let server, browser, admin;
before(async () => {
    server = await h.startServer({cti: true});
    browser = await h.launchBrowser();
    admin = await h.launchBrowser();
});
after(async () => {
    await browser?.close();
    await admin?.close();
    await server?.stop();
});

const fx = () => server.fixture;

test('a wrong password or an inactive user gives the login page and no cookie; the right one the lines page with a strict cookie',
     {timeout: 30000}, async () => {
    const {page} = await h.watchedPage(browser.context);
    await browser.context.clearCookies();
    for (const [name, password] of [['admin', 'wrong'], ['gone', 'gonepw']]) {
        await h.login(page, server.base, name, password);
        assert.equal(await page.locator('input[name=password]').count(), 1, name);
        assert.deepEqual(await browser.context.cookies(), [], name);
    }
    const history = [];
    page.on('request', (r) => history.push(r.url()));
    await h.login(page, server.base, 'admin', 'adminpw');
    const cookies = await browser.context.cookies();
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].httpOnly, true);
    assert.equal(cookies[0].sameSite, 'Strict');
    assert.ok(!history.some((u) => u.includes('adminpw')), 'no address holds the password');
    // The lines: the KS unit's 30, the KM unit's 4, the KT unit's 8, by port.
    const ids = await page.$$eval('td[id$="col2"]', (cells) => cells.map((c) => c.id.slice(0, -4)));
    const want = [];
    for (const [key, lines] of [[fx().ksKey, 30], [fx().kmKey, 4], [fx().ktKey, 8]])
        for (let port = 1; port <= lines; ++port) want.push(`${key}${port}`);
    assert.deepEqual(ids, want);
    assert.equal((await page.textContent(`#${fx().ksKey}30col1`)).trim(), 'Поток 30');
    await page.close();
});

test('the lines page shows a hostile line name as text and follows the status text', {timeout: 40000}, async () => {
    await browser.context.addInitScript(() => { window.z = () => { window.__ran = true; }; });
    const {page, problems} = await h.watchedPage(browser.context);
    await h.login(page, server.base, 'admin', 'adminpw');
    const key = fx().ktKey;
    assert.equal(await page.textContent(`#${key}4col1`), fx().hostileLine);
    assert.equal(await page.locator('svg').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran === true), false);

    // A recording of KT channel 11 (port 1) appears in TempData: its group
    // is in the status text within 3 s.
    const temp = path.join(server.manager, 'TempData', fx().activeName);
    fs.writeFileSync(temp, 'RIFF');
    const status = () => page.evaluate(async () => {
        const r = await fetch('/test.php', {cache: 'no-store'});
        return new TextDecoder('windows-1251').decode(await r.arrayBuffer());
    });
    const active = await h.eventually(async () => (await status()).includes(`${key}1 `), 3000);
    assert.ok(active, `the line is active in ${await status()}`);
    fs.renameSync(temp, path.join(server.manager, 'TempData', '0' + fx().activeName.slice(1)));

    // A CTI source reports an incoming call on trunk 12 (the line named "12",
    // port 2) while that line records: the script shows its number and party.
    const temp12 = path.join(server.manager, 'TempData', fx().activeName12);
    fs.writeFileSync(temp12, 'RIFF');
    const script = path.join(server.root, 'cti.txt');
    fs.writeFileSync(script, 'incoming 7 12 101 84957654321\nexit\n');
    const cti = spawnSync(process.env.PK_CTISIM, ['--folder', path.join(server.root, 'PKHttpServer'), '--script', script],
                          {encoding: 'utf8', timeout: 10000});
    assert.equal(cti.status, 0, cti.stderr);
    const real = (col) => page.textContent(`#${key}2col${col}`);
    assert.ok(await h.eventually(async () => (await real(4)).trim() === 'Inc.:84957654321', 5000),
              `party cell: ${await real(4)}; status ${await status()}`);
    assert.notEqual((await real(3)).trim(), '');
    // The recording ends: the service renames it to its finished name.
    fs.renameSync(temp12, path.join(server.manager, 'TempData', '0' + fx().activeName12.slice(1)));
    assert.ok(await h.eventually(async () => (await real(3)).trim() === '' && (await real(4)).trim() === '', 5000),
              'the cells go blank when the recording ends');

    // The script fills the cells of the lines in the text and blanks the others.
    const group = (k, name, number, party) =>
        k.padEnd(48) + name.padEnd(15).slice(0, 15) + number.padEnd(30) + party.padEnd(30);
    let body = '<?php' + group(`${key}2`, 'Линия 12', '5551234', 'Inc.:Иванов') +
               group(`${key}3`, 'Линия 21', '<b>x</b>', 'Out.:<img src=x onerror=z()>') + '?>';
    await page.route('**/test.php', (route) => route.fulfill({
        status: 200, contentType: 'text/html; charset=windows-1251', body: h.cp1251(body)}));
    const cell = (port, col) => page.textContent(`#${key}${port}col${col}`);
    assert.ok(await h.eventually(async () => await cell(2, 3) === '5551234', 4000));
    assert.equal(await cell(2, 4), 'Inc.:Иванов');
    assert.equal(await cell(3, 3), '<b>x</b>');
    assert.equal(await cell(3, 4), 'Out.:<img src=x onerror=z()>');
    assert.equal(await page.locator('td b, td img[src=x]').count(), 0);
    body = '<?php' + group(`${key}3`, 'Линия 21', '5559999', '') + '?>';
    assert.ok(await h.eventually(async () => await cell(3, 3) === '5559999', 4000));
    assert.equal((await cell(2, 3)).trim(), '');
    assert.equal((await cell(2, 4)).trim(), '');
    await page.unroute('**/test.php');
    assert.equal(await page.evaluate(() => window.__ran === true), false);
    // The listen buttons link nowhere: a click reaches no other port.
    await page.locator('img.listen').first().click();
    assert.equal(await page.locator('img.listen[onclick]').count(), 0);
    assert.match(await page.locator('img.listen').first().getAttribute('title'), /консоли/);
    assert.deepEqual(problems, []);
    await page.close();
});

test('the search pages through the records; hostile values stay text; pictures and skin load', {timeout: 60000},
     async () => {
    const {page, problems} = await h.watchedPage(browser.context);
    const failed = [];
    page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`); });
    await h.login(page, server.base, 'admin', 'adminpw');
    await h.search(page, server.base, fx().date, '00:00:00', '23:59:59');
    const seen = new Set();
    const pages = [];
    for (let n = 1; n <= 3; ++n) {
        if (n > 1) {
            await Promise.all([page.waitForNavigation(),
                               page.click(`a[href='/records/${n}']`)]);
        }
        const r = await h.rows(page);
        pages.push(r.length);
        for (const row of r) {
            assert.ok(!seen.has(row.rec), `${row.rec} on one page only`);
            seen.add(row.rec);
        }
    }
    assert.deepEqual(pages, [50, 50, 25]);
    // Each record once, named by its line (or its archive file name).
    const names = new Set([...seen].map(h.decodeRec));
    assert.equal(names.size, fx().records.length);
    for (const r of fx().records) {
        const day = `/${fx().day}/`;
        assert.ok(names.has(day + r.line + r.time.replaceAll(':', '') + '.wav') || names.has(day + r.file), r.file);
    }

    // The hostile record shows its texts, and nothing of them runs.
    await h.search(page, server.base, fx().date, '10:00:00', '11:00:00');
    const r = await h.rows(page);
    assert.equal(r.length, 5);
    const hostile = r.find((row) => row.cells.includes('<script>window.pwned=1</script>'));
    assert.ok(hostile, JSON.stringify(r));
    assert.ok(hostile.cells.includes("' onmouseover='x"));
    assert.ok(r.some((row) => row.cells.includes('Отдел: продажи')));
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const handlers = await page.$$eval('[onmouseover]', (els) => els.filter((e) => !e.matches('img.play')).length);
    assert.equal(handlers, 0);

    // Every picture loaded (the player's own poster has none) and the skin applies.
    const broken = await page.$$eval('img[src]', (imgs) => imgs.filter((i) => !i.complete || i.naturalWidth === 0)
                                                          .map((i) => i.src));
    assert.deepEqual(broken, []);
    const skin = await page.$eval('#jp_container_1 .jp-play', (e) => getComputedStyle(e).backgroundImage);
    assert.match(skin, /jplayer\.pink\.flag\.jpg/);
    const jpg = await page.evaluate(async () => (await fetch('/image/jplayer.pink.flag.jpg')).headers.get('content-type'));
    assert.equal(jpg, 'image/jpeg');
    assert.deepEqual(problems, []);
    assert.deepEqual(failed, []);
    await page.close();
});

test("the operator sees only the records of its extension and gets 404 for another's record", {timeout: 40000},
     async () => {
    await browser.context.clearCookies();
    const {page} = await h.watchedPage(browser.context);
    await h.login(page, server.base, 'oper', 'operpw');
    await h.search(page, server.base, fx().date, '00:00:00', '23:59:59');
    const r = await h.rows(page);
    const mine = fx().records.filter((x) => x.ext === '999');
    assert.equal(r.length, mine.length);
    const admins = fx().records.find((x) => x.ext === '101');
    assert.ok(!r.some((row) => row.cells.includes(admins.number)));
    // The administrator's address for that record, from its own records page.
    const {page: adminPage} = await h.watchedPage(admin.context);
    await h.login(adminPage, server.base, 'admin', 'adminpw');
    await h.search(adminPage, server.base, fx().date, '10:00:00', '10:05:00');
    const url = await h.recOf(adminPage, fx().day, admins);
    assert.ok(url);
    await adminPage.close();
    const answer = await page.evaluate(async (u) => (await fetch(u)).status, url);
    assert.equal(answer, 404);
    // Nothing was converted for it: no record has been played on this root.
    const cache = path.join(server.manager, 'webcache');
    const converted = fs.existsSync(cache)
        ? fs.readdirSync(cache, {recursive: true}).filter((f) => fs.statSync(path.join(cache, f)).isFile()) : [];
    assert.deepEqual(converted, []);
    await page.close();
});

test('logging out ends the session and its cookie', {timeout: 20000}, async () => {
    await browser.context.clearCookies();
    const {page} = await h.watchedPage(browser.context);
    await h.login(page, server.base, 'admin', 'adminpw');
    const cookie = (await browser.context.cookies())[0];
    assert.ok(cookie);
    await Promise.all([page.waitForNavigation(), page.click("a[href='/exit']")]);
    assert.deepEqual(await browser.context.cookies(), []);
    assert.equal(await page.locator('input[name=password]').count(), 1);
    // The old cookie no longer opens a page.
    await browser.context.addCookies([cookie]);
    await page.goto(server.base + '/lines');
    assert.equal(await page.locator('td[id$="col2"]').count(), 0);
    assert.equal(await page.locator('input[name=password]').count(), 1);
    await page.close();
});
