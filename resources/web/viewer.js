// The Markdown viewer page: renders Markdown (sanitised) with passage links, images, diagrams and maps, and
// Ask transcripts with streaming updates; reports to the program through window.webkit.messageHandlers.viewer.
// Every entry point catches its own errors and returns { error }.
(function () {
  'use strict';

  const THEMES = ['light', 'sepia', 'paper', 'dark', 'midnight', 'contrast'];
  const DARK = ['dark', 'midnight', 'contrast'];
  const root = document.documentElement;
  const doc = document.getElementById('doc');

  function post(message) {
    try {
      window.webkit.messageHandlers.viewer.postMessage(message);
    } catch (e) {
      // No host: nothing to tell.
    }
  }

  function reportError(message) {
    post({ type: 'jsError', message: String(message) });
  }

  window.addEventListener('error', (event) => {
    // Sizes that change again while they are being reported (pieces laid out as they scroll into view) are
    // reported at the next frame; the browser's note about it is no fault.
    if (/^ResizeObserver loop/.test(String(event.message))) return;
    reportError(event.message || 'error');
  });
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    reportError((reason && reason.message) || String(reason));
  });

  function guarded(name, fn) {
    return function () {
      try {
        return fn.apply(null, arguments);
      } catch (e) {
        const text = (e && e.message) || String(e);
        reportError(name + ': ' + text);
        return { error: text };
      }
    };
  }

  const str = (v) => (typeof v === 'string' ? v : '');
  const state = { theme: 'light', bookNames: {}, baseURL: null, diagrams: 0 };

  // ---- Markdown --------------------------------------------------------------------------------------

  const md = window.markdownit({ html: true, linkify: true, typographer: true });
  const escape = md.utils.escapeHtml;

  function refLabel(ref) {
    const dot = ref.indexOf('.');
    const book = dot < 0 ? ref : ref.slice(0, dot);
    const rest = dot < 0 ? '' : ref.slice(dot + 1);
    const name = typeof state.bookNames[book] === 'string' ? state.bookNames[book] : book;
    return rest ? name + ' ' + rest.replace(/\./g, ':').replace(/-/g, '\u2013') : name;
  }

  // [[ref:JHN.3.16]] becomes a passage link labelled with the book's name.
  md.inline.ruler.before('link', 'passage_ref', (s, silent) => {
    if (s.src.charCodeAt(s.pos) !== 0x5b || !s.src.startsWith('[[ref:', s.pos)) return false;
    const close = s.src.indexOf(']]', s.pos + 6);
    if (close < 0) return false;
    const ref = s.src.slice(s.pos + 6, close).trim();
    if (!ref || /[\s\[\]]/.test(ref)) return false;
    if (!silent) {
      const token = s.push('passage_ref', '', 0);
      token.content = ref;
    }
    s.pos = close + 2;
    return true;
  });
  md.renderer.rules.passage_ref = (tokens, idx) => {
    const ref = tokens[idx].content;
    return '<a class="ref" role="link" tabindex="0" data-ref="' + escape(ref) + '">' + escape(refLabel(ref)) + '</a>';
  };

  const defaultFence = md.renderer.rules.fence;
  md.renderer.rules.fence = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const lang = token.info.trim().split(/\s+/)[0].toLowerCase();
    if (lang === 'mermaid') {
      return '<div class="mermaid"><pre class="mermaid-source">' + escape(token.content) + '</pre></div>\n';
    }
    if (lang === 'map') {
      return '<div class="map-block" data-map="' + escape(token.content) + '"></div>\n';
    }
    return defaultFence(tokens, idx, options, env, self);
  };

  const SANITIZE = {
    ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto|asset|file):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i,
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'option', 'iframe', 'frame',
      'object', 'embed', 'base', 'meta', 'link', 'audio', 'video', 'source', 'track'],
    FORBID_ATTR: ['style', 'srcset', 'action', 'formaction'],
  };

  const BLOCK_TOKEN = 'b' + Math.random().toString(36).slice(2) + '-';

  function toHtml(markdown) {
    return window.DOMPurify.sanitize(md.render(markdown), SANITIZE);
  }

  function resolve(url) {
    if (!state.baseURL || /^[a-z][a-z0-9+.\-]*:/i.test(url) || url.startsWith('#')) return url;
    try {
      return new URL(url, state.baseURL).href;
    } catch (e) {
      return url;
    }
  }

  function resolveImages(nodes) {
    for (const node of nodes) {
      if (node.nodeType !== 1) continue;
      const images = node.tagName === 'IMG' ? [node] : node.querySelectorAll('img[src]');
      for (const img of images) {
        const src = img.getAttribute('src');
        if (src === null) continue;
        const resolved = resolve(src);
        if (resolved !== src) img.setAttribute('src', resolved);
      }
    }
  }

  // The top-level blocks of a parsed document, each with the source lines it came from.
  function splitBlocks(markdown, tokens) {
    const lines = markdown.split('\n');
    const blocks = [];
    let i = 0;
    while (i < tokens.length) {
      const start = i;
      let depth = 0;
      do {
        depth += tokens[i].nesting;
        i++;
      } while (depth > 0 && i < tokens.length);
      const first = tokens[start];
      const source = first.map ? lines.slice(first.map[0], first.map[1]).join('\n') : '';
      blocks.push({ tokens: tokens.slice(start, i), key: first.type + ':' + first.tag + ':' + first.markup + ':' + source });
    }
    return blocks;
  }

  // A finished text longer than this is rendered piece by piece, one piece per task: its beginning shows at once
  // and the page stays responsive while the rest follows, however long the text.
  const LARGE_TEXT_CHARS = 100000;
  const PIECE_CHARS = 40000;

  const LINE_CHARS = PIECE_CHARS * 4;
  // Pieces that start beyond this are not shown: a page holding tens of megabytes of rendered text runs out of
  // memory. A line at the end says how much is left out; Copy still takes the whole answer.
  const SHOWN_CHARS = 2000000;

  function leftOut(chars) {
    const p = document.createElement('p');
    p.className = 'left-out';
    p.textContent = 'The rest of this answer (' + chars.toLocaleString('en') + ' characters) is too long to show '
      + 'here. Copy takes the whole answer.';
    return p;
  }

  // Where a long text is cut into pieces: after a blank line outside code fences once a piece holds PIECE_CHARS,
  // after any line once it holds four times that. One cutter serves a finished text and one still arriving, so
  // a streamed answer is cut where its stored text will be.
  function newCutter() {
    return { chars: 0, fence: null };
  }

  // Feeds one line; true when the piece ends after it.
  function endsPiece(cutter, line) {
    const marker = /^\s{0,3}(`{3,}|~{3,})/.exec(line);
    if (marker) {
      if (cutter.fence === null) cutter.fence = marker[1][0];
      else if (marker[1][0] === cutter.fence) cutter.fence = null;
    }
    cutter.chars += line.length + 1;
    const blank = cutter.fence === null && line.trim() === '';
    if ((cutter.chars >= PIECE_CHARS && blank) || cutter.chars >= LINE_CHARS) {
      cutter.chars = 0;
      cutter.fence = null;
      return true;
    }
    return false;
  }

  // A line too long for a piece (a whole answer without a line break) breaks at its last blank before the limit,
  // or at the limit: inside a paragraph the break reads as the blank it replaces.
  function lineBreakAt(text, start) {
    const space = text.lastIndexOf(' ', start + LINE_CHARS);
    return space > start ? space : start + LINE_CHARS;
  }

  function splitPieces(markdown) {
    const pieces = [];
    const cutter = newCutter();
    let current = [];
    const take = (line) => {
      current.push(line);
      if (endsPiece(cutter, line)) {
        pieces.push(current.join('\n'));
        current = [];
      }
    };
    for (const line of markdown.split('\n')) {
      let start = 0;
      while (line.length - start > LINE_CHARS) {
        const at = lineBreakAt(line, start);
        take(line.slice(start, at));
        start = line[at] === ' ' ? at + 1 : at;
      }
      take(start ? line.slice(start) : line);
    }
    if (current.length) pieces.push(current.join('\n'));
    return pieces;
  }

  // A piece of a long text is its own box that the page lays out and paints only near the screen: a few
  // megabytes of rendered text otherwise keep the page busy for seconds at every change. Until it has been
  // shown, its height is guessed from its length.
  function renderPiece(markdown) {
    const fragment = window.DOMPurify.sanitize(md.render(markdown), Object.assign({ RETURN_DOM_FRAGMENT: true }, SANITIZE));
    resolveImages(Array.from(fragment.childNodes));
    const piece = document.createElement('div');
    piece.className = 'piece';
    piece.style.containIntrinsicSize = 'auto ' + Math.max(40, Math.round(markdown.length / 3.5)) + 'px';
    piece.append(fragment);
    return piece;
  }

  // total: the answer's length when markdown is only its beginning (a long answer is sent only as far as it
  // can be shown).
  function fillLarge(container, markdown, total) {
    const token = {};
    container.verdanthLarge = token;
    delete container.verdanthDrain;
    filling.add(container);
    delete container.verdanthBlocks;
    container.replaceChildren();
    const pieces = splitPieces(markdown);
    const base = state.baseURL;
    let start = 0;
    const next = (i) => {
      // Filled again since, or the transcript moved to another base: this run is over.
      if (container.verdanthLarge !== token) return;
      // Left the page (another conversation, a new render): nobody will see the rest.
      if (i > 0 && !container.isConnected) {
        delete container.verdanthLarge;
        delete container.verdanthSource;
        filling.delete(container);
        followEnd();
        return;
      }
      const saved = state.baseURL;
      state.baseURL = base;
      const fragment = renderPiece(pieces[i]);
      state.baseURL = saved;
      container.append(fragment);
      if (i === 0) container.verdanthFirst = container.firstChild;
      start += pieces[i].length + 1;
      if (i + 1 < pieces.length && start >= SHOWN_CHARS) {
        container.append(leftOut(total - start));
        i = pieces.length;
      } else if (i + 1 === pieces.length && total > markdown.length) {
        container.append(leftOut(total - markdown.length));
      }
      if (i + 1 < pieces.length) {
        setTimeout(guarded('fillLarge', () => next(i + 1)), 0);
      } else {
        delete container.verdanthLarge;
        filling.delete(container);
        drawDiagrams(container);
        drawMaps(container);
      }
      followEnd();
    };
    next(0);
  }

  // Renders Markdown at the end of an element, after the nodes of earlier pieces. Blocks whose source did not
  // change since the previous call (given its result) are kept as they are, so a growing text costs its new
  // tail in the page, not its whole length. Gives what the next call is given.
  function renderBlocks(container, markdown, previous) {
    const env = {};
    const blocks = splitBlocks(markdown, md.parse(markdown, env));
    let same = 0;
    while (same < blocks.length && same < previous.length && blocks[same].key === previous[same].key
        && previous[same].nodes.every((n) => n.parentNode === container)) same++;
    for (let k = same; k < previous.length; k++) for (const node of previous[k].nodes) node.remove();
    const kept = previous.slice(0, same);
    if (same < blocks.length) {
      // One sanitiser pass for all new blocks (it has a cost per call); markers split the result again.
      let html = '';
      for (let k = same; k < blocks.length; k++) {
        html += '<i data-vb="' + BLOCK_TOKEN + k + '"></i>' + md.renderer.render(blocks[k].tokens, md.options, env);
      }
      const fragment = window.DOMPurify.sanitize(html, Object.assign({ RETURN_DOM_FRAGMENT: true }, SANITIZE));
      const groups = [];
      for (const node of Array.from(fragment.childNodes)) {
        if (node.nodeType === 1 && node.tagName === 'I' && (node.getAttribute('data-vb') || '').startsWith(BLOCK_TOKEN)) {
          node.remove();
          groups.push([]);
        } else if (groups.length) {
          groups[groups.length - 1].push(node);
        } else {
          node.remove();
        }
      }
      const all = [].concat(...groups);
      resolveImages(all);
      container.append(fragment);
      if (groups.length === blocks.length - same) {
        for (let k = same; k < blocks.length; k++) kept.push({ key: blocks[k].key, nodes: groups[k - same] });
      } else {
        // Markup that swallowed a marker: the new blocks count as one, rendered again on any change.
        kept.push({ key: blocks.slice(same).map((b) => b.key).join('\u0000'), nodes: all });
      }
    }
    return kept;
  }

  // Two FNV-1a lanes over the UTF-16 units: tells whether a finished answer is the text that streamed in.
  const HASH_START = [0x811c9dc5, 0x01000193];
  function hashMore(hash, text) {
    let a = hash[0];
    let b = hash[1];
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      a = Math.imul(a ^ c, 0x01000193);
      b = Math.imul(b ^ c, 0x5bd1e995) ^ (b >>> 15);
    }
    return [a, b];
  }

  // A streamed answer, given whole (from 0) or as the tail that continues it. Complete pieces are rendered once,
  // as a stored answer's pieces are; only the open last piece is parsed again as text arrives, so an update
  // costs at most a few pieces however long the answer grows. False when a tail does not continue it.
  function fillLive(container, text, from, total) {
    let live = container.verdanthLive;
    if (from > 0 && (!live || live.length !== from || live.base !== state.baseURL)) return false;
    if (from === 0) {
      delete container.verdanthLarge;
      filling.delete(container);
      delete container.verdanthBlocks;
      delete container.verdanthSource;
      container.replaceChildren();
      live = container.verdanthLive = container.verdanthDrain = { base: state.baseURL, length: 0, total: 0,
        hash: HASH_START, open: '', scanned: 0, cutter: newCutter(), blocks: [], start: 0, notice: null,
        scheduled: false, ending: null };
    }
    live.length += text.length;
    live.total = Math.max(live.length, total || 0);
    live.hash = hashMore(live.hash, text);
    if (live.notice) {
      live.notice.replaceWith(live.notice = leftOut(live.total - live.start));
      return true;
    }
    live.open += text;
    drainLive(container, live);
    return true;
  }

  // Renders the complete pieces of a streamed answer that wait, a few a task: a page handed megabytes at once
  // stays free for what comes next (a stop, a scroll, the reader's keys). The open last piece is rendered once no
  // complete one waits, and an answer that has ended is finished then.
  const PIECES_A_TASK = 2;
  function drainLive(container, live, budget = PIECES_A_TASK) {
    if (container.verdanthDrain !== live) return;
    let rendered = 0;
    while (!live.notice) {
      if (rendered >= budget) {
        filling.add(container);
        if (!live.scheduled) {
          live.scheduled = true;
          setTimeout(guarded('fillLive', () => {
            live.scheduled = false;
            // Left the page (another conversation, a new one): nobody will see the rest.
            if (!container.isConnected) {
              if (container.verdanthDrain === live) delete container.verdanthDrain;
              filling.delete(container);
            } else {
              drainLive(container, live);
            }
            followEnd();
          }), 0);
        }
        return;
      }
      const newline = live.open.indexOf('\n', live.scanned);
      const lineEnd = newline < 0 ? live.open.length : newline;
      let end = lineEnd;
      if (lineEnd - live.scanned > LINE_CHARS) {
        end = lineBreakAt(live.open, live.scanned);
        const rest = live.open[end] === ' ' ? end + 1 : end;
        live.open = live.open.slice(0, end) + '\n' + live.open.slice(rest);
      } else if (newline < 0) {
        break;
      }
      const line = live.open.slice(live.scanned, end);
      live.scanned = end + 1;
      if (endsPiece(live.cutter, line)) {
        for (const block of live.blocks) for (const node of block.nodes) node.remove();
        live.blocks = [];
        container.append(renderPiece(live.open.slice(0, end)));
        rendered++;
        live.start += end + 1;
        live.open = live.open.slice(end + 1);
        live.scanned = 0;
        if (live.start >= SHOWN_CHARS) {
          container.append(live.notice = leftOut(live.total - live.start));
          live.open = '';
        }
      }
    }
    filling.delete(container);
    if (live.ending !== null) {
      endLive(container, live);
    } else if (!live.notice) {
      live.blocks = renderBlocks(container, live.open, live.blocks);
    }
  }

  // The streamed answer has ended as a text of live.ending characters: the open piece becomes a piece like the
  // others, and the line under it counts what the whole leaves out.
  function endLive(container, live) {
    for (const block of live.blocks) for (const node of block.nodes) node.remove();
    live.blocks = [];
    if (live.notice) {
      live.notice.replaceWith(leftOut(live.ending - live.start));
    } else {
      container.append(renderPiece(live.open));
      if (live.ending > live.length) container.append(leftOut(live.ending - live.length));
    }
    delete container.verdanthDrain;
    drawDiagrams(container);
    drawMaps(container);
  }

  // Fills an element with rendered Markdown; a long finished text piece by piece. Diagrams and maps are drawn
  // unless the text is still arriving. total: the whole text's length when markdown is only its beginning.
  function fill(container, markdown, live, from, total) {
    const whole = Number.isSafeInteger(total) && total > markdown.length ? total : markdown.length;
    if (live) return fillLive(container, markdown, from || 0, whole);
    const streamed = container.verdanthLive;
    delete container.verdanthLive;
    // Shown again unchanged (the whole transcript after an answer ended): a long answer is not rendered twice.
    if (!streamed && container.verdanthSource === markdown && container.verdanthTotal === whole
        && container.verdanthBase === state.baseURL && container.firstChild === container.verdanthFirst) return true;
    const reusable = !streamed && container.verdanthBlocks && container.verdanthBase === state.baseURL;
    container.verdanthSource = markdown;
    container.verdanthTotal = whole;
    container.verdanthBase = state.baseURL;
    if (markdown.length > LARGE_TEXT_CHARS) {
      const open = streamed && streamed.base === state.baseURL && streamed.length <= markdown.length
        && container.verdanthDrain === streamed
        && hashMore(HASH_START, markdown.slice(0, streamed.length)).every((v, i) => v === streamed.hash[i])
        ? streamed : null;
      if (!open) {
        fillLarge(container, markdown, whole);
        return true;
      }
      // The answer that streamed in, now ended: its pieces stand, and what came after the last update (a stop
      // takes all that was received) continues them. The whole may have grown beyond what was shown.
      open.ending = whole;
      if (!open.notice) open.open += markdown.slice(open.length);
      open.length = markdown.length;
      container.verdanthFirst = container.firstChild;
      // Nothing more in this task: what ends the answer (its stop, its buttons) shows at once.
      drainLive(container, open, open.notice ? PIECES_A_TASK : 0);
      return true;
    } else {
      delete container.verdanthLarge;
      delete container.verdanthDrain;
      filling.delete(container);
      if (!reusable) container.replaceChildren();
      container.verdanthBlocks = renderBlocks(container, markdown, reusable ? container.verdanthBlocks : []);
    }
    container.verdanthFirst = container.firstChild;
    drawDiagrams(container);
    drawMaps(container);
    return true;
  }

  // ---- Diagrams and maps -----------------------------------------------------------------------------

  // The diagram library is large: it loads after the page has said it is ready, and diagrams wait for it.
  let mermaidLoading = null;
  function loadMermaid() {
    if (!mermaidLoading) {
      mermaidLoading = new Promise((resolve, reject) => {
        if (window.mermaid) {
          resolve(window.mermaid);
          return;
        }
        const script = document.createElement('script');
        script.src = 'vendor/mermaid.min.js';
        script.onload = () => (window.mermaid ? resolve(window.mermaid) : reject(new Error('diagram library missing')));
        script.onerror = () => reject(new Error('diagram library missing'));
        document.head.append(script);
      });
    }
    return mermaidLoading;
  }

  let mermaidTheme = null;
  function prepareMermaid(mermaid) {
    const theme = DARK.indexOf(state.theme) >= 0 ? 'dark' : 'default';
    if (mermaidTheme !== theme) {
      mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: theme,
        fontFamily: getComputedStyle(document.body).fontFamily });
      mermaidTheme = theme;
    }
    return mermaid;
  }

  function blockError(el, text) {
    const p = document.createElement('p');
    p.className = 'block-error';
    p.textContent = text;
    el.replaceChildren(p);
  }

  function drawDiagrams(container) {
    const blocks = Array.from(container.querySelectorAll('.mermaid:not([data-drawn])'));
    if (!blocks.length) return;
    for (const block of blocks) block.setAttribute('data-drawn', '');
    loadMermaid().then((library) => {
      const mermaid = prepareMermaid(library);
      for (const block of blocks) {
        if (!block.isConnected) continue;
        const source = block.textContent;
        const id = 'diagram-' + ++state.diagrams;
        mermaid.render(id, source).then((result) => {
          block.innerHTML = result.svg;
        }, (error) => {
          const leftover = document.getElementById('d' + id);
          if (leftover) leftover.remove();
          blockError(block, 'Diagram could not be drawn: ' + ((error && error.message) || String(error)).split('\n')[0]);
        });
      }
    }, (error) => {
      for (const block of blocks) blockError(block, 'Diagram could not be drawn: ' + error.message);
    });
  }

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const latLng = (v) => Array.isArray(v) && v.length === 2 && finite(v[0]) && finite(v[1]);

  function drawMaps(container) {
    for (const block of container.querySelectorAll('.map-block[data-map]')) {
      const text = block.getAttribute('data-map');
      block.removeAttribute('data-map');
      let spec;
      try {
        spec = JSON.parse(text);
      } catch (e) {
        blockError(block, 'Map could not be shown: the description is not valid JSON.');
        block.classList.remove('map-block');
        continue;
      }
      if (!spec || typeof spec !== 'object' || !window.L) {
        blockError(block, 'Map could not be shown.');
        block.classList.remove('map-block');
        continue;
      }
      const markers = (Array.isArray(spec.markers) ? spec.markers : []).filter(
        (m) => m && finite(m.lat) && finite(m.lng));
      const map = window.L.map(block, { scrollWheelZoom: false });
      window.L.tileLayer('https://tile.openstreetmap.org/{z}/{x}/{y}.png', {
        maxZoom: 19, attribution: '\u00A9 OpenStreetMap contributors',
      }).addTo(map);
      for (const m of markers) {
        const marker = window.L.circleMarker([m.lat, m.lng], { radius: 7, weight: 2 }).addTo(map);
        if (typeof m.label === 'string' && m.label) {
          const label = document.createElement('span');
          label.textContent = m.label;
          marker.bindTooltip(label, { permanent: markers.length <= 6, direction: 'top', offset: [0, -6] });
        }
      }
      if (latLng(spec.center)) {
        map.setView(spec.center, finite(spec.zoom) ? spec.zoom : 8);
      } else if (markers.length) {
        map.fitBounds(markers.map((m) => [m.lat, m.lng]), { padding: [24, 24], maxZoom: 10 });
      } else {
        map.setView([31.78, 35.22], 6);
      }
    }
  }

  // ---- Transcript ------------------------------------------------------------------------------------

  const EXCHANGE_ACTIONS = [['copy', 'Copy'], ['copyRich', 'Copy as Rich Text'], ['save', 'Save as Study'],
    ['retry', 'Retry'], ['delete', 'Delete']];

  function textBlock(cls, text) {
    const el = document.createElement('div');
    el.className = cls;
    el.textContent = text;
    return el;
  }

  // Builds or updates one exchange. The answer element stays where it is, so a streamed update re-renders
  // and re-styles only the new tail of the answer.
  function buildExchange(ex, section, deferAnswer, answerFrom) {
    const id = str(ex.id);
    const streaming = ex.streaming === true;
    const cls = 'exchange' + (streaming ? ' streaming' : '') + (deferAnswer ? ' earlier' : '');
    if (section.className !== cls) section.className = cls;
    section.dataset.id = id;
    let answer = section.querySelector(':scope > .answer');
    for (const child of Array.from(section.children)) if (child !== answer) child.remove();
    if (!answer) {
      answer = document.createElement('div');
      answer.className = 'answer markdown';
      section.append(answer);
    }
    if (deferAnswer) {
      section.verdanthPending = ex;
    } else {
      delete section.verdanthPending;
      fill(answer, str(ex.answer), streaming, answerFrom, ex.answerLength);
    }
    answer.before(textBlock('question', str(ex.question)), textBlock('context', str(ex.context)));
    const after = [];
    if (streaming && str(ex.statusText)) after.push(textBlock('status', ex.statusText));
    if (str(ex.error)) after.push(textBlock('error', ex.error));
    if (str(ex.meta)) after.push(textBlock('meta', ex.meta));
    if (!streaming) {
      const bar = document.createElement('div');
      bar.className = 'exchange-actions';
      for (const [action, label] of EXCHANGE_ACTIONS) {
        const b = document.createElement('button');
        b.type = 'button';
        b.dataset.action = action;
        b.textContent = label;
        if (action === 'save' && str(ex.saveDisabled)) {
          b.disabled = true;
          b.title = ex.saveDisabled;
        }
        bar.append(b);
      }
      after.push(bar);
    }
    answer.after(...after);
    return section;
  }

  function findExchange(id) {
    for (const section of doc.querySelectorAll('section.exchange')) {
      if (section.dataset.id === id) return section;
    }
    return null;
  }

  function scrollToEnd() {
    window.scrollTo(0, document.documentElement.scrollHeight);
  }

  // A render that scrolls to the end keeps the view there while the work it started lands (the later pieces of
  // a long answer, the older answers, and the layout they cause), unless the reader scrolls meanwhile.
  let pinnedToEnd = false;
  const filling = new Set();
  let restQueue = [];

  function pinToEnd() {
    pinnedToEnd = true;
    scrollToEnd();
  }

  // Scrolling lays the page out: while pieces land it happens a few times a second, not once a piece.
  let followedAt = 0;
  function followEnd() {
    if (!pinnedToEnd) return;
    const done = !filling.size && !restQueue.length;
    const now = performance.now();
    if (!done && now - followedAt < 100) return;
    followedAt = now;
    scrollToEnd();
    if (done) pinnedToEnd = false;
  }

  const unpin = () => {
    pinnedToEnd = false;
  };
  const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);
  window.addEventListener('wheel', unpin, { passive: true, capture: true });
  window.addEventListener('touchstart', unpin, { passive: true, capture: true });
  window.addEventListener('mousedown', unpin, { capture: true });
  window.addEventListener('keydown', (e) => {
    if (SCROLL_KEYS.has(e.key)) unpin();
  }, { capture: true });
  new ResizeObserver(() => followEnd()).observe(doc);

  function placeholder(text) {
    const p = document.createElement('p');
    p.className = 'placeholder';
    p.textContent = text;
    return p;
  }

  // ---- Clicks ----------------------------------------------------------------------------------------

  document.addEventListener('click', guarded('click', (e) => {
    const target = e.target;
    if (!target.closest) return;
    const action = target.closest('.exchange-actions button');
    if (action) {
      const section = action.closest('section.exchange');
      if (section && !action.disabled) post({ type: 'exchangeAction', action: action.dataset.action, id: section.dataset.id });
      return;
    }
    const ref = target.closest('a.ref');
    if (ref) {
      e.preventDefault();
      post({ type: 'navigate', ref: ref.dataset.ref });
      return;
    }
    const link = target.closest('a[href]');
    if (!link || link.closest('.leaflet-container')) return;
    const href = link.getAttribute('href');
    if (href.startsWith('#')) return;
    e.preventDefault();
    post({ type: 'openURL', url: link.href });
  }));
  document.addEventListener('auxclick', (e) => {
    if (e.target.closest && e.target.closest('a')) e.preventDefault();
  });
  document.addEventListener('keydown', (e) => {
    const ref = e.target.closest && e.target.closest('a.ref');
    if (ref && e.key === 'Enter') post({ type: 'navigate', ref: ref.dataset.ref });
  });

  // ---- Page functions --------------------------------------------------------------------------------

  function setBase(options) {
    const base = options && typeof options.baseURL === 'string' ? options.baseURL : null;
    state.baseURL = null;
    if (base) {
      try {
        state.baseURL = new URL(base).href;
      } catch (e) {
        state.baseURL = null;
      }
    }
  }

  function setup(options) {
    const o = options && typeof options === 'object' ? options : {};
    state.theme = THEMES.indexOf(o.theme) >= 0 ? o.theme : 'light';
    root.dataset.theme = state.theme;
    root.classList.toggle('transparent', o.transparent === true);
    if (o.bookNames && typeof o.bookNames === 'object') state.bookNames = o.bookNames;
  }

  function setBookNames(names) {
    if (names && typeof names === 'object') state.bookNames = names;
  }

  function renderMarkdown(markdown, options) {
    setBase(options);
    const text = str(markdown);
    doc.className = 'markdown';
    if (!text.trim()) {
      doc.replaceChildren(placeholder(str(options && options.placeholder)));
      return;
    }
    fill(doc, text, false);
  }

  // A long transcript opens at its end: the answers that fill the window are rendered before renderTranscript
  // returns, the older ones right after the first frame. Each section keeps its element, question and
  // actions from the start; off-screen sections are not laid out (content-visibility in the style sheet).
  const FIRST_PART_CHARS = 4000;
  const REST_CHUNK_CHARS = 40000;
  let restScheduled = false;

  function fillPending(section) {
    const ex = section.verdanthPending;
    // Updated or rebuilt since: already filled with newer text.
    if (!ex) return 0;
    delete section.verdanthPending;
    const answer = section.querySelector(':scope > .answer');
    if (answer) fill(answer, str(ex.answer), ex.streaming === true, 0, ex.answerLength);
    return str(ex.answer).length;
  }

  // Where the first part did not fill the window, the older answers in sight are rendered at once too.
  function fillInSight(keepAtEnd) {
    for (let i = restQueue.length - 1; i >= 0; i--) {
      const rect = restQueue[i].getBoundingClientRect();
      if (rect.bottom <= 0) break;
      if (rect.top >= window.innerHeight) continue;
      // Laid out in full now: in sight, its estimated height would change at the next frame.
      restQueue[i].classList.remove('earlier');
      fillPending(restQueue[i]);
      restQueue.splice(i, 1);
      if (keepAtEnd) scrollToEnd();
    }
  }

  function fillRest() {
    restScheduled = false;
    let chars = 0;
    while (restQueue.length && chars < REST_CHUNK_CHARS) {
      chars += fillPending(restQueue.pop());
    }
    if (restQueue.length) scheduleRest(false);
    followEnd();
  }

  // A hidden page gets no frames, so a timer stands in for the first one.
  function scheduleRest(afterFrame) {
    if (restScheduled) return;
    restScheduled = true;
    let ran = false;
    const run = guarded('fillRest', () => {
      if (ran) return;
      ran = true;
      fillRest();
    });
    if (afterFrame) {
      requestAnimationFrame(() => setTimeout(run, 0));
      setTimeout(run, 100);
    } else {
      setTimeout(run, 0);
    }
  }

  function renderTranscript(exchanges, options) {
    const o = options && typeof options === 'object' ? options : {};
    for (const section of restQueue) delete section.verdanthPending;
    restQueue = [];
    setBase(o);
    doc.className = 'transcript';
    const list = Array.isArray(exchanges) ? exchanges.filter((x) => x && typeof x === 'object') : [];
    if (!list.length) {
      doc.replaceChildren(...(typeof o.placeholder === 'string' ? [placeholder(o.placeholder)] : []));
    } else {
      // Exchanges already shown keep their elements, so showing the transcript again after an answer
      // finished re-renders only what changed.
      const existing = new Map();
      for (const section of doc.querySelectorAll(':scope > section.exchange')) existing.set(section.dataset.id, section);
      let firstChars = 0;
      let firstPart = list.length;
      while (firstPart > 0 && firstChars < FIRST_PART_CHARS) firstChars += str(list[--firstPart].answer).length;
      const sections = list.map((ex, i) => {
        const section = existing.get(str(ex.id)) || document.createElement('section');
        existing.delete(str(ex.id));
        return buildExchange(ex, section, i < firstPart);
      });
      // Filled from the end backwards, nearest to what is on screen first.
      restQueue = sections.slice(0, firstPart);
      const current = Array.from(doc.children);
      if (current.length !== sections.length || current.some((el, i) => el !== sections[i])) {
        doc.replaceChildren(...sections);
      }
      if (o.scrollToEnd === true) pinToEnd();
      fillInSight(o.scrollToEnd === true);
      if (restQueue.length) scheduleRest(true);
    }
    if (!list.length && o.scrollToEnd === true) scrollToEnd();
    followEnd();
  }

  // A tail (options.answerFrom > 0) continues the streamed answer the page shows; one that does not is dropped,
  // and false tells the caller so.
  function updateExchange(exchange, options) {
    if (!exchange || typeof exchange !== 'object') return false;
    const from = options && Number.isSafeInteger(options.answerFrom) && options.answerFrom > 0 ? options.answerFrom : 0;
    let section = findExchange(str(exchange.id));
    if (from > 0) {
      const answer = section && !section.verdanthPending && section.querySelector(':scope > .answer');
      const live = answer && answer.verdanthLive;
      if (exchange.streaming !== true || !live || live.length !== from || live.base !== state.baseURL) return false;
    }
    if (!section) {
      if (doc.className !== 'transcript') {
        doc.className = 'transcript';
        doc.replaceChildren();
      }
      const empty = doc.querySelector('.placeholder');
      if (empty) empty.remove();
      section = document.createElement('section');
      doc.append(section);
    }
    buildExchange(exchange, section, false, from);
    if (options && options.scrollToEnd === true) scrollToEnd();
    return true;
  }

  function htmlFor(markdown) {
    return toHtml(str(markdown));
  }

  window.viewer = Object.freeze({
    setup: guarded('setup', setup),
    setBookNames: guarded('setBookNames', setBookNames),
    renderMarkdown: guarded('renderMarkdown', renderMarkdown),
    renderTranscript: guarded('renderTranscript', renderTranscript),
    updateExchange: guarded('updateExchange', updateExchange),
    htmlFor: guarded('htmlFor', htmlFor),
  });

  post({ type: 'ready' });
  setTimeout(() => loadMermaid().catch(() => {}), 0);
})();
