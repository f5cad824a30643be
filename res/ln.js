// The lines page: every second the line-status text of the server is read
// and the number and party cells of each line that records now are filled;
// the cells of the other lines go back to blank.
'use strict';

(function () {
    const GROUP = 123;        // characters of one line's group
    const KEY = 48;           // the cells' key, padded with blanks
    const NAME = 15, NUMBER = 30, PARTY = 30;
    const BLANK = '\u00a0';   // what an empty cell shows
    const PERIOD_MS = 1000;

    let timer = null;

    // The groups of the text: {key: {number, party}}; null when the text is
    // not a line-status text (a login page after the session ended).
    function parse(text) {
        if (!text.startsWith('<?php') || !text.endsWith('?>')) return null;
        const body = text.slice(5, text.length - 2);
        const lines = new Map();
        for (let at = 0; at + GROUP <= body.length; at += GROUP) {
            const key = body.slice(at, at + KEY).trim();
            const rest = at + KEY + NAME;
            if (!key) continue;
            lines.set(key, {
                number: body.slice(rest, rest + NUMBER).trim(),
                party: body.slice(rest + NUMBER, rest + NUMBER + PARTY).trim()
            });
        }
        return lines;
    }

    function set(cell, text) {
        if (!cell) return;
        const value = text || BLANK;
        if (cell.textContent !== value) cell.textContent = value;
    }

    function show(lines) {
        for (const cell of document.querySelectorAll('td[id$="col3"]')) {
            const key = cell.id.slice(0, -4);
            const line = lines.get(key);
            set(cell, line ? line.number : '');
            set(document.getElementById(key + 'col4'), line ? line.party : '');
        }
    }

    async function poll() {
        timer = null;
        try {
            const answer = await fetch('/test.php', {cache: 'no-store', credentials: 'same-origin'});
            if (answer.status === 404) return;  // the session has ended: nothing more to show
            if (answer.ok) {
                const text = new TextDecoder('windows-1251').decode(await answer.arrayBuffer());
                const lines = parse(text);
                if (lines) show(lines);
            }
        } catch (e) {
            // the server is away for a moment: the next round tries again
        }
        timer = setTimeout(poll, PERIOD_MS);
    }

    window.sr = function () {
        if (timer === null) poll();
    };

    window.changecur = function (c) {
        document.body.style.cursor = c;
    };

    // Live listening is in the console: a listen picture only tells so.
    window.pl = function (el) {
        if (el) el.title = 'Прослушивание линии - в консоли';
    };
})();
