// The player of the records page: one jPlayer for the page; a click on a
// row's picture plays that record (the server answers the record's address
// with its MP3) or pauses it when it is the one playing.
'use strict';

(function () {
    const PLAY = '/play.bmp';
    const PAUSE = '/pause.bmp';
    let current = null;  // the picture of the record loaded into the player

    function player() {
        return $('#jpId');
    }

    // A short message under the player, as text.
    function status(text) {
        let box = document.getElementById('pk-status');
        if (!box) {
            box = document.createElement('div');
            box.id = 'pk-status';
            box.setAttribute('role', 'status');
            box.style.color = '#c03030';
            box.style.margin = '4px 0';
            const container = document.getElementById('jp_container_1');
            if (container && container.parentNode)
                container.parentNode.insertBefore(box, container.nextSibling);
            else
                document.body.appendChild(box);
        }
        box.textContent = text;
    }

    function pictures(playing) {
        for (const img of document.querySelectorAll('img.play'))
            img.src = img === playing ? PAUSE : PLAY;
    }

    function failed(text) {
        pictures(null);
        status(text);
    }

    // The line, date and time of the picture's row.
    function recordTitle(el) {
        const row = el.closest('tr');
        if (!row) return '';
        return [...row.cells].slice(1, 4).map((c) => c.textContent.trim()).join(' ');
    }

    window.changecur = function (c) {
        document.body.style.cursor = c;
    };

    window.pl = function (el) {
        if (!el || !el.dataset || !el.dataset.rec) return;
        const jp = player();
        if (!jp.data('jPlayer')) {
            failed('Проигрыватель не загружен');
            return;
        }
        if (el === current) {
            if (jp.data('jPlayer').status.paused) {
                pictures(el);
                jp.jPlayer('play');
            } else {
                pictures(null);
                jp.jPlayer('pause');
            }
            return;
        }
        current = el;
        status('');
        pictures(el);
        // No title through the player: it would put it in as markup.
        jp.jPlayer('setMedia', {mp3: el.dataset.rec});
        const title = document.querySelector('#jp_container_1 .jp-title li');
        if (title) title.textContent = recordTitle(el);
        jp.jPlayer('play');
    };

    // The player calls the media element's play() without waiting for its
    // promise: a record that fails to load is reported through the error
    // event above, not as an unhandled rejection.
    window.addEventListener('unhandledrejection', function (e) {
        const r = e.reason;
        if (r && (r.name === 'NotSupportedError' || r.name === 'AbortError')) e.preventDefault();
    });

    $(function () {
        const jp = player();
        if (!jp.length || typeof jp.jPlayer !== 'function') return;
        jp.jPlayer({
            supplied: 'mp3',
            solution: 'html',
            cssSelectorAncestor: '#jp_container_1',
            preload: 'metadata',
            wmode: 'window',
            useStateClassSkin: true,
            autoBlur: false,
            keyEnabled: true,
            remainingDuration: false,
            toggleDuration: true
        });
        const ev = $.jPlayer.event;
        jp.on(ev.play, function () {
            if (current) pictures(current);
        });
        jp.on(ev.pause + ' ' + ev.ended, function () {
            pictures(null);
        });
        jp.on(ev.error, function (e) {
            const type = e.jPlayer && e.jPlayer.error ? e.jPlayer.error.type : '';
            current = null;
            if (type === $.jPlayer.error.URL)
                failed('Запись недоступна: она не найдена или не может быть преобразована');
            else if (type === $.jPlayer.error.URL_NOT_SET)
                failed('Выберите запись в таблице');
            else if (type === $.jPlayer.error.NO_SOLUTION)
                failed('Браузер не может воспроизвести запись');
            else
                failed('Ошибка воспроизведения записи');
        });
    });
})();
