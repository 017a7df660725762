// The reader page: lays out one chapter (or companion story) of stored chapter HTML, draws highlights and
// note markers, offers actions on a verse selection, shows footnotes, and reports back to the program through
// window.webkit.messageHandlers.reader. Every entry point catches its own errors and returns { error }.
(function () {
  'use strict';

  const COLORS = ['yellow', 'green', 'blue', 'pink', 'purple'];
  const THEMES = ['light', 'sepia', 'paper', 'dark', 'midnight', 'contrast'];

  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;
  const content = $('content');
  const titleEl = $('title');
  const subtitleEl = $('subtitle');
  const linksEl = $('links');
  const messageEl = $('message');
  const footnoteEl = $('footnote');
  const actionsEl = $('actions');

  function post(message) {
    try {
      window.webkit.messageHandlers.reader.postMessage(message);
    } catch (e) {
      // No host (page opened on its own): nothing to tell.
    }
  }

  function reportError(message, line) {
    post({ type: 'jsError', message: String(message), line: Number.isInteger(line) ? line : 0 });
  }

  window.addEventListener('error', (event) => reportError(event.message || 'error', event.lineno));
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    reportError((reason && reason.message) || String(reason), 0);
  });

  function lineOf(error) {
    const match = error && typeof error.stack === 'string' && error.stack.match(/reader\.js:(\d+)/);
    return match ? Number(match[1]) : 0;
  }

  function guarded(name, fn) {
    return function () {
      try {
        return fn.apply(null, arguments);
      } catch (e) {
        const text = (e && e.message) || String(e);
        reportError(name + ': ' + text, lineOf(e));
        return { error: text };
      }
    };
  }

  // ---- References ------------------------------------------------------------------------------------

  function parseRef(text) {
    if (typeof text !== 'string') return null;
    const parts = text.split('.');
    if (parts.length !== 3) return null;
    const chapter = Number(parts[1]);
    const verse = Number(parts[2]);
    if (!parts[0] || !Number.isInteger(chapter) || !Number.isInteger(verse)) return null;
    return { book: parts[0], chapter: chapter, verse: verse };
  }

  function compare(a, b) {
    return a.chapter !== b.chapter ? a.chapter - b.chapter : a.verse - b.verse;
  }

  // Whether verses [first, last] of one book meet the range start..end (which may span chapters).
  function meets(first, last, start, end) {
    if (start.book === end.book) {
      if (first.book !== start.book) return false;
      return compare(last, start) >= 0 && compare(first, end) <= 0;
    }
    if (first.book === start.book) return compare(last, start) >= 0;
    if (first.book === end.book) return compare(first, end) <= 0;
    return false;
  }

  // ---- State -----------------------------------------------------------------------------------------

  const state = {
    verses: [], // { ref, parsed, last, spans } in document order
    byRef: new Map(),
    annotations: { highlights: [], notes: [] },
    studies: [],
    retellings: [],
    passages: [],
    lastTop: null,
    lastSelection: '',
    selection: { refs: [], text: '' },
    actionsWanted: false, // the selection bar belongs to the current selection
  };

  function indexVerses() {
    state.verses = [];
    state.byRef = new Map();
    // getAttribute, not dataset: dataset gives every span extra objects that the collector must sweep
    // away again while the next chapter is laid out.
    const spans = content.querySelectorAll('span.v[data-ref]');
    for (const span of spans) {
      const ref = span.getAttribute('data-ref');
      let verse = state.byRef.get(ref);
      if (!verse) {
        const parsed = parseRef(ref);
        if (!parsed) continue;
        let last = parsed;
        const native = (span.getAttribute('data-native') || '').split(':');
        const endText = span.getAttribute('data-end');
        const end = endText === null ? NaN : Number(endText);
        if (Number.isInteger(end) && native.length === 2 && end > Number(native[1])) {
          last = { book: parsed.book, chapter: parsed.chapter, verse: parsed.verse + end - Number(native[1]) };
        }
        verse = { ref: ref, parsed: parsed, last: last, spans: [] };
        state.byRef.set(ref, verse);
        state.verses.push(verse);
      }
      verse.spans.push(span);
    }
  }

  // ---- Annotations -----------------------------------------------------------------------------------

  const MARKED = 'span.v[data-ref]:is(.hl-yellow, .hl-green, .hl-blue, .hl-pink, .hl-purple, .noted)';

  // Only spans that carry a mark are touched (a fresh chapter has none): classList on every span would
  // give each one extra objects to sweep away later.
  function clearMarks() {
    for (const el of content.querySelectorAll('.note-marker')) el.remove();
    for (const span of content.querySelectorAll(MARKED)) {
      if (state.byRef.has(span.getAttribute('data-ref'))) {
        span.classList.remove('hl-yellow', 'hl-green', 'hl-blue', 'hl-pink', 'hl-purple', 'noted');
      }
    }
  }

  function drawAnnotations(annotations) {
    const value = annotations && typeof annotations === 'object' ? annotations : {};
    state.annotations = {
      highlights: Array.isArray(value.highlights) ? value.highlights : [],
      notes: Array.isArray(value.notes) ? value.notes : [],
    };
    clearMarks();
    for (const h of state.annotations.highlights) {
      const start = parseRef(h && h.start);
      const end = parseRef(h && h.end);
      if (!start || !end || COLORS.indexOf(h.color) < 0) continue;
      for (const verse of state.verses) {
        if (!meets(verse.parsed, verse.last, start, end)) continue;
        for (const span of verse.spans) {
          span.classList.remove('hl-yellow', 'hl-green', 'hl-blue', 'hl-pink', 'hl-purple');
          span.classList.add('hl-' + h.color);
        }
      }
    }
    for (const n of state.annotations.notes) {
      const start = parseRef(n && n.start);
      const end = parseRef(n && n.end);
      if (!start || !end || typeof n.id !== 'string') continue;
      let lastVerse = null;
      for (const verse of state.verses) {
        if (!meets(verse.parsed, verse.last, start, end)) continue;
        for (const span of verse.spans) span.classList.add('noted');
        lastVerse = verse;
      }
      if (!lastVerse) continue;
      const marker = document.createElement('button');
      marker.type = 'button';
      marker.className = 'note-marker';
      marker.dataset.noteId = n.id;
      marker.textContent = '\u270E';
      const label = typeof n.label === 'string' ? n.label : '';
      marker.title = label ? 'Note: ' + label : 'Note';
      marker.setAttribute('aria-label', marker.title);
      const anchor = lastVerse.spans[lastVerse.spans.length - 1];
      anchor.after(marker);
    }
  }

  // ---- Links above the text --------------------------------------------------------------------------

  function linkGroup(label, items, make) {
    if (!items.length) return null;
    const group = document.createElement('div');
    group.className = 'group';
    const title = document.createElement('span');
    title.className = 'label';
    title.textContent = label;
    group.append(title);
    for (const item of items) {
      const made = make(item);
      if (!made) continue;
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = made.text;
      button.addEventListener('click', () => post(made.message));
      group.append(button);
    }
    return group.childElementCount > 1 ? group : null;
  }

  const str = (v) => (typeof v === 'string' ? v : '');

  function renderLinks() {
    linksEl.textContent = '';
    const groups = [
      linkGroup('Passages', state.passages, (p) =>
        typeof p.ref === 'string' ? { text: str(p.label) || p.ref, message: { type: 'openPassage', ref: p.ref } } : null),
      linkGroup('Also told in', state.retellings, (r) =>
        typeof r.versionId === 'string' && Number.isInteger(r.idx)
          ? { text: str(r.title) + (str(r.abbrev) ? ' (' + r.abbrev + ')' : ''),
              message: { type: 'openRetelling', versionId: r.versionId, idx: r.idx } }
          : null),
      linkGroup('Studies', state.studies, (s) =>
        typeof s.id === 'string' ? { text: str(s.title) || 'Untitled Study', message: { type: 'openStudy', id: s.id } } : null),
    ].filter(Boolean);
    for (const g of groups) linksEl.append(g);
    linksEl.hidden = groups.length === 0;
  }

  const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

  // ---- Footnotes -------------------------------------------------------------------------------------

  function placeBelow(el, rect) {
    el.hidden = false;
    const width = el.offsetWidth;
    const maxLeft = document.documentElement.clientWidth - width - 8;
    el.style.left = Math.max(8, Math.min(rect.left + window.scrollX - 12, maxLeft + window.scrollX)) + 'px';
    el.style.top = rect.bottom + window.scrollY + 8 + 'px';
  }

  function showFootnote(marker) {
    hideActions();
    footnoteEl.textContent = marker.dataset.note || '';
    footnoteEl.dataset.for = marker.dataset.note || '';
    placeBelow(footnoteEl, marker.getBoundingClientRect());
    marker.setAttribute('aria-expanded', 'true');
  }

  function hideFootnote() {
    if (footnoteEl.hidden) return;
    footnoteEl.hidden = true;
    for (const m of content.querySelectorAll('span.fn[aria-expanded]')) m.removeAttribute('aria-expanded');
  }

  // ---- Selection -------------------------------------------------------------------------------------

  const ACTIONS = [
    ['clear', 'Clear'], ['note', 'Note'], ['copy', 'Copy'], ['copyRef', 'Copy Reference'], ['ask', 'Ask'],
    ['favorite', 'Favorite'],
  ];

  function buildActions() {
    for (const color of COLORS) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'swatch';
      b.dataset.action = 'highlight';
      b.dataset.color = color;
      b.title = 'Highlight ' + color;
      b.setAttribute('aria-label', b.title);
      actionsEl.append(b);
    }
    const sep = document.createElement('span');
    sep.className = 'sep';
    actionsEl.append(sep);
    for (const [action, label] of ACTIONS) {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.action = action;
      b.textContent = label;
      actionsEl.append(b);
    }
    // Pressing a button must not take the selection away before the click.
    actionsEl.addEventListener('mousedown', (e) => e.preventDefault());
    actionsEl.addEventListener('click', (e) => {
      const button = e.target.closest('button');
      if (!button) return;
      const message = {
        type: 'selectionAction', action: button.dataset.action,
        refs: state.selection.refs.slice(), text: state.selection.text,
      };
      if (button.dataset.color) message.color = button.dataset.color;
      post(message);
      const hadFocus = actionsEl.contains(document.activeElement);
      hideActions();
      if (message.action !== 'copy' && message.action !== 'copyRef') window.getSelection().removeAllRanges();
      if (hadFocus) returnToVerse();
    });
    // Shift+Tab from the first button goes back to the verse with the bar still up; Escape closes it.
    actionsEl.addEventListener('keydown', (e) => {
      const back = e.key === 'Tab' && e.shiftKey && e.target === actionsEl.querySelector('button');
      if (!back && e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      if (!back) hideActions();
      returnToVerse();
    });
  }

  function hideActions() {
    state.actionsWanted = false;
    actionsEl.hidden = true;
  }

  // The bar stands over its selection (under it without room above) and follows it when the text reflows
  // (`moved`); it hides while the moved selection is out of view and comes back with it.
  function placeActions(moved) {
    const sel = window.getSelection();
    if (!state.actionsWanted || !sel || !sel.rangeCount) {
      actionsEl.hidden = true;
      return;
    }
    const rect = sel.getRangeAt(0).getBoundingClientRect();
    if (moved && (rect.bottom <= 0 || rect.top >= window.innerHeight)) {
      actionsEl.hidden = true;
      return;
    }
    actionsEl.hidden = false;
    // A page narrower than the bar wraps its buttons onto a second line instead of scrolling sideways.
    actionsEl.style.maxWidth = Math.max(0, document.documentElement.clientWidth - 16) + 'px';
    const width = actionsEl.offsetWidth;
    const height = actionsEl.offsetHeight;
    const maxLeft = document.documentElement.clientWidth - width - 8;
    const left = Math.max(8, Math.min(rect.left + rect.width / 2 - width / 2, maxLeft));
    const above = rect.top - height - 10;
    const top = above >= 4 ? above : rect.bottom + 10;
    actionsEl.style.left = left + window.scrollX + 'px';
    actionsEl.style.top = top + window.scrollY + 'px';
  }

  function selectedVerses(range) {
    const refs = [];
    const seen = new Set();
    for (const verse of state.verses) {
      if (!verse.spans.some((span) => range.intersectsNode(span))) continue;
      const p = verse.parsed;
      for (let v = p.verse; v <= verse.last.verse; v++) {
        const ref = p.book + '.' + p.chapter + '.' + v;
        if (!seen.has(ref)) {
          seen.add(ref);
          refs.push(ref);
        }
      }
    }
    return refs;
  }

  function selectedText(range) {
    const copy = range.cloneContents();
    for (const el of copy.querySelectorAll('sup.vn, span.fn, .note-marker')) el.remove();
    return copy.textContent.replace(/\s+/g, ' ').trim();
  }

  function readSelection() {
    const sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return { refs: [], text: '' };
    const range = sel.getRangeAt(0);
    if (!content.contains(range.commonAncestorContainer) && !range.intersectsNode(content)) {
      return { refs: [], text: '' };
    }
    const refs = selectedVerses(range);
    return { refs: refs, text: refs.length ? selectedText(range) : '' };
  }

  let pointerDown = false;
  let selectionTimer = 0;

  function updateSelection() {
    selectionTimer = 0;
    layOutRest();
    const current = readSelection();
    state.selection = current;
    const key = JSON.stringify(current);
    if (key !== state.lastSelection) {
      state.lastSelection = key;
      post({ type: 'selection', refs: current.refs, text: current.text });
    }
    if (!current.refs.length) {
      hideActions();
    } else if (!pointerDown) {
      hideFootnote();
      state.actionsWanted = true;
      placeActions();
    }
  }

  function scheduleSelection(delay) {
    if (selectionTimer) clearTimeout(selectionTimer);
    selectionTimer = setTimeout(guarded('selection', updateSelection), delay);
  }

  // Selects the verses first to last, whole.
  function selectBetween(first, last) {
    const range = document.createRange();
    range.setStartBefore(first.spans[0]);
    range.setEndAfter(last.spans[last.spans.length - 1]);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    scheduleSelection(0);
  }

  function selectVerse(ref) {
    const verse = state.byRef.get(ref);
    if (verse) selectBetween(verse, verse);
  }

  // ---- Verses from the keyboard ----------------------------------------------------------------------

  // The page has no caret, so the keyboard moves over whole verses: one verse at a time is a Tab stop (its first
  // span, tabindex on that span only); the arrows move it, Space or Enter selects it, Shift with an arrow selects
  // from the verse where the selection began, and Tab goes on to the selection bar while it shows.
  const keys = { stop: null, anchor: null };

  function verseIndexOf(el) {
    const verse = el && state.byRef.get(el.getAttribute('data-ref'));
    return verse ? state.verses.indexOf(verse) : -1;
  }

  function setVerseStop(verse) {
    const span = verse ? verse.spans[0] : null;
    if (keys.stop === span) return;
    if (keys.stop) {
      keys.stop.removeAttribute('tabindex');
      keys.stop.removeAttribute('aria-label');
    }
    keys.stop = span;
    if (!span) return;
    span.setAttribute('tabindex', '0');
    span.setAttribute('aria-label', 'Verse ' + verse.parsed.verse + ': ' + span.textContent.trim());
  }

  function focusVerse(index) {
    const verse = state.verses[index];
    if (!verse) return;
    setVerseStop(verse);
    keys.stop.focus();
  }

  function selectVerses(from, to) {
    selectBetween(state.verses[Math.min(from, to)], state.verses[Math.max(from, to)]);
  }

  // The verse a chapter offers first: the one scrolled to, else the top one.
  function offerVerse(ref) {
    keys.anchor = null;
    setVerseStop(state.byRef.get(ref) || state.verses[0] || null);
  }

  function onVerseKey(e) {
    const at = verseIndexOf(e.target);
    if (at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[e.key];
    if (step) {
      e.preventDefault();
      const next = Math.max(0, Math.min(state.verses.length - 1, at + step));
      if (e.shiftKey) {
        if (keys.anchor === null || readSelection().refs.length === 0) keys.anchor = at;
        selectVerses(keys.anchor, next);
      }
      focusVerse(next);
    } else if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      keys.anchor = at;
      selectVerses(at, at);
    } else if (e.key === 'Tab' && !e.shiftKey) {
      // Settled first: the bar may be waiting for the selection it belongs to.
      if (selectionTimer) updateSelection();
      if (!state.actionsWanted || actionsEl.hidden) return;
      e.preventDefault();
      actionsEl.querySelector('button').focus();
    }
  }

  // Back to the verse the keys were on (the bar closing under the focus, Escape or Shift+Tab in it).
  function returnToVerse() {
    if (keys.stop && keys.stop.isConnected) keys.stop.focus();
  }

  // ---- Top verse -------------------------------------------------------------------------------------

  let scrollTimer = 0;

  function topVerse() {
    scrollTimer = 0;
    layOutRest();
    const verses = state.verses;
    if (!verses.length) return;
    // The first verse whose text still shows below the top edge; verses are in reading order.
    let lo = 0;
    let hi = verses.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const spans = verses[mid].spans;
      if (spans[spans.length - 1].getBoundingClientRect().bottom <= 4) lo = mid + 1;
      else hi = mid;
    }
    // A verse that begins on the top line, after the tail of one begun above, is the one at the top: it is
    // where a restored position puts it again.
    const next = verses[lo + 1];
    if (next && verses[lo].spans[0].getBoundingClientRect().top < -4 && next.spans[0].getBoundingClientRect().top <= 4) {
      lo += 1;
    }
    const ref = verses[lo].ref;
    // Scrolled by other means, the keyboard starts again from the verse at the top.
    if (document.activeElement !== keys.stop) setVerseStop(verses[lo]);
    if (ref !== state.lastTop) {
      state.lastTop = ref;
      post({ type: 'topVerse', ref: ref });
    }
  }

  window.addEventListener('scroll', () => {
    if (!scrollTimer) scrollTimer = setTimeout(guarded('topVerse', topVerse), 150);
    if (state.actionsWanted) placeActions(true);
  }, { passive: true });
  // A narrower or wider page (the inspector opening, a resize) moves the text under the bar.
  window.addEventListener('resize', guarded('resize', () => {
    if (state.actionsWanted) placeActions(true);
  }));

  // ---- Laying out a long chapter ---------------------------------------------------------------------

  // A long chapter is laid out in two steps: the blocks that fill the window (from the top, or through the
  // verse scrolled to) before renderChapter returns, so the first frame shows them at once, and the rest right
  // after that frame. The whole chapter is in the document from the start; only its layout waits. Until the
  // rest is laid out the page does not scroll, so its scrollbar first shows at the chapter's full length rather
  // than growing under the reader; its room is kept meanwhile, so the text does not move when it comes.
  const FIRST_PART_CHARS = 1500;
  // Characters per pixel of height, as the last chapter laid out showed them: the first part is then sized to
  // the window at once, with a little to spare, instead of growing over several layouts.
  let charsPerPixel = 0;
  const SPARE = 1.15;
  const layoutSheet = new CSSStyleSheet();
  document.adoptedStyleSheets = document.adoptedStyleSheets.concat([layoutSheet]);
  let restPending = false;
  let restTimers = [];

  let barWidth = null;

  function scrollbarWidth() {
    if (barWidth === null) {
      const probe = document.createElement('div');
      probe.style.position = 'absolute';
      probe.style.visibility = 'hidden';
      probe.style.width = '100px';
      probe.style.height = '100px';
      probe.style.overflowY = 'scroll';
      document.body.append(probe);
      barWidth = probe.offsetWidth - probe.clientWidth;
      probe.remove();
    }
    return barWidth;
  }

  function layOutRest() {
    if (!restPending) return;
    restPending = false;
    for (const cancel of restTimers) cancel();
    restTimers = [];
    layoutSheet.replaceSync('');
  }

  function blockOf(node) {
    while (node && node.parentElement !== content) node = node.parentElement;
    return node;
  }

  // Lays out the blocks up to a window's height below the top, or below the anchor, the verse the chapter
  // scrolls to, and leaves the rest for after the next frame. Says how many characters the chapter has when all
  // of it is laid out at once from the top, else 0.
  function layOutFirstPart(anchor) {
    layOutRest();
    const blocks = content.children;
    const first = Math.max(0, anchor ? Array.prototype.indexOf.call(blocks, blockOf(anchor)) : 0);
    const wanted = window.innerHeight;
    let budget = charsPerPixel > 0 ? Math.ceil(wanted * charsPerPixel * SPARE) : FIRST_PART_CHARS;
    let last = first;
    // The anchor may stand anywhere in its block, so only the blocks after it count towards the window.
    let chars = anchor || !blocks.length ? 0 : blocks[first].textContent.length;
    for (;;) {
      while (last < blocks.length - 1 && chars < budget) chars += blocks[++last].textContent.length;
      if (last >= blocks.length - 1) {
        layoutSheet.replaceSync('');
        return anchor ? 0 : chars;
      }
      // The whole chapter is longer than the window whenever a part of it waits, so it will have a scrollbar.
      layoutSheet.replaceSync('html { overflow-y: hidden; padding-right: ' + scrollbarWidth() + 'px; } ' +
        '#content > :nth-child(n+' + (last + 2) + ') { display: none !important; }');
      const height = blocks[last].getBoundingClientRect().bottom - (anchor || blocks[first]).getBoundingClientRect().top;
      if (height > 0 && !anchor) charsPerPixel = chars / height;
      if (height >= wanted) break;
      budget = height > 0 ? Math.max(Math.ceil(budget * 1.25), Math.ceil(wanted * charsPerPixel * SPARE)) : budget * 2;
    }
    restPending = true;
    const frame = requestAnimationFrame(() => {
      const timer = setTimeout(guarded('layOutRest', layOutRest), 0);
      restTimers.push(() => clearTimeout(timer));
    });
    // A page not on screen gets no frames.
    const fallback = setTimeout(guarded('layOutRest', layOutRest), 100);
    restTimers.push(() => cancelAnimationFrame(frame), () => clearTimeout(fallback));
  }

  // ---- Events in the text ----------------------------------------------------------------------------

  content.addEventListener('click', guarded('click', (e) => {
    const target = e.target;
    const fn = target.closest && target.closest('span.fn');
    if (fn) {
      e.preventDefault();
      if (!footnoteEl.hidden && footnoteEl.dataset.for === (fn.dataset.note || '')) hideFootnote();
      else showFootnote(fn);
      return;
    }
    const marker = target.closest && target.closest('.note-marker');
    if (marker) {
      e.preventDefault();
      post({ type: 'openNote', id: marker.dataset.noteId });
      return;
    }
    const number = target.closest && target.closest('sup.vn');
    if (number && number.dataset.ref) {
      selectVerse(number.dataset.ref);
    }
  }));

  content.addEventListener('keydown', guarded('keydown', (e) => {
    const fn = e.target.closest && e.target.closest('span.fn');
    if (fn && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      showFootnote(fn);
      return;
    }
    if (e.target === keys.stop) onVerseKey(e);
  }));

  document.addEventListener('mousedown', (e) => {
    pointerDown = true;
    if (!footnoteEl.contains(e.target) && !(e.target.closest && e.target.closest('span.fn'))) hideFootnote();
    if (!actionsEl.contains(e.target)) hideActions();
  });
  document.addEventListener('mouseup', () => {
    pointerDown = false;
    scheduleSelection(10);
  });
  document.addEventListener('selectionchange', () => scheduleSelection(pointerDown ? 150 : 60));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      const inBar = actionsEl.contains(document.activeElement);
      hideFootnote();
      hideActions();
      if (inBar) returnToVerse();
    }
  });

  // ---- Page functions --------------------------------------------------------------------------------

  function resetView() {
    hideFootnote();
    hideActions();
    const sel = window.getSelection();
    if (sel && sel.rangeCount) sel.removeAllRanges();
    state.selection = { refs: [], text: '' };
    state.lastTop = null;
  }

  function renderChapter(payload) {
    const started = performance.now();
    const p = payload && typeof payload === 'object' ? payload : {};
    resetView();
    messageEl.hidden = true;
    messageEl.textContent = '';
    titleEl.textContent = str(p.title);
    subtitleEl.textContent = str(p.subtitle);
    content.innerHTML = str(p.html);
    root.dataset.book = str(p.bookId);
    indexVerses();
    drawAnnotations(p.annotations);
    state.studies = list(p.studies);
    state.retellings = list(p.retellings);
    state.passages = list(p.passages);
    renderLinks();
    keys.stop = null;
    offerVerse(typeof p.scrollTo === 'string' ? p.scrollTo : null);

    const target = typeof p.scrollTo === 'string' ? state.byRef.get(p.scrollTo) : null;
    const wholeChars = layOutFirstPart(target ? target.spans[0] : null);
    if (target) {
      // At the top, where the reading position reads it back (see topVerse).
      const top = target.spans[0].getBoundingClientRect().top + window.scrollY;
      window.scrollTo(0, Math.max(0, top));
      if (p.flash === true) {
        for (const span of target.spans) {
          span.classList.remove('flash');
          void span.offsetWidth;
          span.classList.add('flash');
        }
        setTimeout(() => target.spans.forEach((s) => s.classList.remove('flash')), 1700);
      }
    } else {
      window.scrollTo(0, 0);
    }
    // Laid out before the time is taken.
    const height = content.offsetHeight;
    if (wholeChars > 0 && height > 0) charsPerPixel = wholeChars / height;
    return Math.round((performance.now() - started) * 100) / 100;
  }

  function applyAnnotations(annotations) {
    drawAnnotations(annotations);
  }

  function setStudies(studies) {
    state.studies = list(studies);
    renderLinks();
  }

  function showMessage(text) {
    resetView();
    titleEl.textContent = '';
    subtitleEl.textContent = '';
    content.textContent = '';
    layOutRest();
    state.verses = [];
    state.byRef = new Map();
    keys.stop = null;
    keys.anchor = null;
    state.studies = [];
    state.retellings = [];
    state.passages = [];
    renderLinks();
    messageEl.textContent = str(text);
    messageEl.hidden = false;
  }

  const px = (v, unit) => (typeof v === 'number' && Number.isFinite(v) ? v + unit : null);

  function applySettings(settings) {
    const s = settings && typeof settings === 'object' ? settings : {};
    root.dataset.theme = THEMES.indexOf(s.theme) >= 0 ? s.theme : 'light';
    const style = root.style;
    const set = (name, value) => {
      if (value !== null && value !== undefined) style.setProperty(name, value);
    };
    if (typeof s.font === 'string' && s.font.trim()) set('--font', s.font);
    set('--size', px(s.size, 'px'));
    set('--line', px(s.line, ''));
    set('--para', px(s.para, 'em'));
    set('--width', px(s.width, 'em'));
    set('--margin', px(s.margin, 'px'));
    if (typeof s.justify === 'boolean') set('--align', s.justify ? 'justify' : 'left');
    const toggle = (cls, on) => {
      if (typeof on === 'boolean') root.classList.toggle(cls, !on);
    };
    toggle('no-vn', s.verseNumbers);
    toggle('no-headings', s.headings);
    toggle('no-fn', s.footnotes);
    toggle('no-red', s.redLetters);
    toggle('no-notes', s.noteMarkers);
    if (!footnoteEl.hidden || !actionsEl.hidden) {
      hideFootnote();
      hideActions();
    }
  }

  // The first text a page lays out pays for loading its fonts and shaping; done here, while the program is still
  // showing its window after "ready", the first chapter does not wait for it.
  function warmUp() {
    if (content.childElementCount) return;
    const sample = document.createElement('div');
    sample.setAttribute('aria-hidden', 'true');
    sample.style.position = 'absolute';
    sample.style.visibility = 'hidden';
    sample.innerHTML = '<h1>Genesis 1</h1><h3 class="s">The Creation</h3><p class="p"><sup class="vn">1</sup> ' +
      '<span class="v">In the beginning God created the heaven and the earth.</span><span class="add"> ' +
      '<span class="v">was</span></span><span class="fn">*</span> <span class="wj">I am</span></p>';
    content.append(sample);
    void sample.offsetHeight;
    sample.remove();
  }

  buildActions();
  scrollbarWidth(); // measured while the page is empty, not with a chapter waiting to be laid out

  window.reader = Object.freeze({
    renderChapter: guarded('renderChapter', renderChapter),
    applyAnnotations: guarded('applyAnnotations', applyAnnotations),
    setStudies: guarded('setStudies', setStudies),
    showMessage: guarded('showMessage', showMessage),
    applySettings: guarded('applySettings', applySettings),
  });

  post({ type: 'ready' });
  setTimeout(guarded('warmUp', warmUp), 0);
})();
