// Playback on the records page: a click on a record's picture plays it as
// MP3 in the page's jPlayer, at its true length and channel count, seekable.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

h.skipUnlessReady();

let server, browser, page, problems;
const urls = new Map();  // fixture record -> its address on the records page
before(async () => {
    server = await h.startServer();
    browser = await h.launchBrowser();
    ({page, problems} = await h.watchedPage(browser.context));
    await h.login(page, server.base, 'admin', 'adminpw');
    await h.search(page, server.base, server.fixture.date, '10:00:00', '10:59:59');
    for (const r of server.fixture.records) {
        const rec = await h.recOf(page, server.fixture.day, r);
        if (rec) urls.set(r, rec);
    }
});
after(async () => {
    await browser?.close();
    await server?.stop();
});

const record = (tag, channels) => server.fixture.records.find((r) => r.tag === tag && r.channels === channels);
const url = (r) => urls.get(r);
const audio = (what) => page.evaluate((w) => {
    const a = document.querySelector('#jpId audio');
    return a ? {src: a.src, time: a.currentTime, paused: a.paused, duration: a.duration}[w] : null;
}, what);

const decoded = (u) => h.decodeMp3(page, u);

async function play(r) {
    const clicked = Date.now();
    await page.click(`img.play[data-rec="${url(r)}"]`);
    const started = await h.eventually(async () => (await audio('time')) > 0.3, 3000, 50);
    return {started, after: Date.now() - clicked};
}

test('an A-law stereo record plays within 3 s, decodes to its length in stereo and seeks', {timeout: 40000},
     async () => {
    const r = record(6, 2);
    assert.equal(r.seconds.toFixed(1), '12.7');
    const {started, after} = await play(r);
    assert.ok(started, `playback did not start (${after} ms)`);
    assert.equal(new URL(await audio('src')).pathname, url(r));
    assert.equal(await page.textContent('#jp_container_1 .jp-title li'), `${r.line} ${server.fixture.date} ${r.time}`);
    assert.equal(await page.getAttribute(`img.play[data-rec="${url(r)}"]`, 'src'), '/pause.bmp');
    const t = await audio('time');
    assert.ok(await h.eventually(async () => (await audio('time')) > t + 0.3, 2000, 50), 'playback advances');

    // A second click on the same picture pauses it, a third plays on.
    const picture = `img.play[data-rec="${url(r)}"]`;
    await page.click(picture);
    assert.ok(await h.eventually(() => audio('paused'), 2000, 50));
    assert.equal(await page.getAttribute(picture, 'src'), '/play.bmp');
    const paused = await audio('time');
    await page.click(picture);
    assert.ok(await h.eventually(async () => (await audio('time')) > paused + 0.2, 2000, 50), 'plays on');
    assert.equal(await page.getAttribute(picture, 'src'), '/pause.bmp');

    const d = await decoded(url(r));
    assert.ok(fs.readdirSync(path.join(server.manager, 'webcache'), {recursive: true}).length > 0,
              'the conversion is kept in the cache');
    assert.equal(d.status, 200);
    assert.equal(d.type, 'audio/mpeg');
    assert.equal(d.channels, 2);
    assert.ok(d.seconds >= 12.7 && d.seconds <= 13.0, `decoded ${d.seconds} s`);

    await page.evaluate(() => $('#jpId').jPlayer('play', 10));
    assert.ok(await h.eventually(async () => (await audio('time')) >= 10, 3000, 50), 'seeking to 10 s');
    const at = await audio('time');
    assert.ok(at < 12.0, `at ${at} s after the seek`);
    assert.ok(await h.eventually(async () => (await audio('time')) > at + 0.2, 2000, 50), 'plays on after the seek');
});

for (const [what, tag, channels, seconds] of [['PCM mono KM', 1, 1, 5.3], ['GSM', 49, 1, 7.1]]) {
    test(`a ${seconds} s ${what} record plays at its length`, {timeout: 30000}, async () => {
        const r = record(tag, channels);
        assert.ok(r, `fixture record ${what}`);
        const {started} = await play(r);
        assert.ok(started, 'playback started');
        const duration = await h.eventually(async () => {
            const v = await audio('duration');
            return Number.isFinite(v) && v > 0 ? v : 0;
        }, 3000);
        assert.ok(duration >= seconds - 0.05 && duration <= seconds + 0.4, `player duration ${duration}`);
        const d = await decoded(url(r));
        assert.equal(d.channels, 1);
        assert.ok(d.seconds >= seconds && d.seconds <= seconds + 0.3, `decoded ${d.seconds} s`);
        // Every other picture is back at play.
        const pictures = await page.$$eval('img.play', (imgs) => imgs.map((i) => [i.dataset.rec, i.getAttribute('src')]));
        for (const [rec, src] of pictures) assert.equal(src, rec === url(r) ? '/pause.bmp' : '/play.bmp');
    });
}

test('a record that cannot be served puts the picture back and says so as text', {timeout: 20000}, async () => {
    const r = record(1, 1);
    await page.route(`**${url(r)}`, (route) => route.fulfill({status: 404, body: ''}));
    await page.click(`img.play[data-rec="${url(r)}"]`);
    const text = await h.eventually(() => page.evaluate(() => document.getElementById('pk-status')?.textContent), 4000);
    assert.ok(text && text.length > 0, 'a message is shown');
    assert.equal(await page.getAttribute(`img.play[data-rec="${url(r)}"]`, 'src'), '/play.bmp');
    await page.unroute(`**${url(r)}`);
    assert.deepEqual(problems.filter((p) => !p.includes('404')), []);
});

test("the player's own play button before any record asks for one, as text", {timeout: 20000}, async () => {
    const {page: fresh, problems: freshProblems} = await h.watchedPage(browser.context);
    await fresh.goto(server.base + '/opened');
    await fresh.click('#jp_container_1 .jp-play');  // a real click: nothing covers the button
    const text = await h.eventually(() => fresh.evaluate(() => document.getElementById('pk-status')?.textContent), 3000);
    assert.equal(text, 'Выберите запись в таблице');
    assert.deepEqual(freshProblems, []);
    await fresh.close();
});
