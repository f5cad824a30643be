// The same search on a root without an index: the server walks the archive
// and the pages, paging and playback work from the records' trailers.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

h.skipUnlessReady();

let server, browser;
before(async () => {
    server = await h.startServer({archiveOnly: true});
    browser = await h.launchBrowser();
});
after(async () => {
    await browser?.close();
    await server?.stop();
});

test('the archive walk pages through the day; hostile trailer texts stay text; a found record plays',
     {timeout: 60000}, async () => {
    const fx = server.fixture;
    const {page, problems} = await h.watchedPage(browser.context);
    await h.login(page, server.base, 'admin', 'adminpw');
    await h.search(page, server.base, fx.date, '00:00:00', '23:59:59');
    const counts = [];
    for (let n = 1; n <= 3; ++n) {
        if (n > 1) await Promise.all([page.waitForNavigation(), page.click(`a[href='/records/${n}']`)]);
        counts.push((await h.rows(page)).length);
    }
    assert.deepEqual(counts, [50, 50, 25]);

    await h.search(page, server.base, fx.date, '10:00:00', '11:00:00');
    const r = await h.rows(page);
    assert.equal(r.length, 5);
    assert.ok(r.some((row) => row.cells.includes('<script>window.pwned=1</script>') &&
                              row.cells.includes("' onmouseover='x")), JSON.stringify(r));
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    const gsm = fx.records.find((x) => x.tag === 49);
    const rec = await h.recOf(page, fx.day, gsm);
    assert.ok(rec);
    await page.click(`img.play[data-rec="${rec}"]`);
    assert.ok(await h.eventually(async () => (await h.playerTime(page)) > 0.3, 3000, 50), 'playback started');
    assert.deepEqual(problems, []);
    await page.close();
});

test('the operator sees only the records of its extension', {timeout: 30000}, async () => {
    await browser.context.clearCookies();
    const {page} = await h.watchedPage(browser.context);
    await h.login(page, server.base, 'oper', 'operpw');
    await h.search(page, server.base, server.fixture.date, '00:00:00', '23:59:59');
    const r = await h.rows(page);
    assert.equal(r.length, server.fixture.records.filter((x) => x.ext === '999').length);
    assert.ok(r.every((row) => row.cells.includes('999')), JSON.stringify(r));
    await page.close();
});
