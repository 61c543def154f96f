// upgrade-log's page: draws the charts and tables from the fleet's JSON
// block. Tables render only the rows shown (DataTables, deferRender); every
// text from the logs goes into the page as text, never as HTML.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('fleet-data').textContent);
  const texts = data.texts;
  const endings = data.endings;
  // A run: [index, start, end, ending, release, reason, cleanup, extraction,
  //          validator, file, lines, lines left out]
  const START = 1, END = 2, ENDING = 3, RELEASE = 4, REASON = 5, CLEANUP = 6, FILE = 9,
    LINES = 10, LEFT_OUT = 11;
  const iso = (s) => (s === null || s === undefined ? '' : new Date(s * 1000).toISOString().slice(0, 19));
  const runTime = (run) => (run[START] !== null ? run[START] : run[END]);
  const releaseLabel = (release) => (release === '' ? '(no container)' : release);
  const brief = (run) => {
    if (!run) return '';
    const reason = texts[run[REASON]];
    return endings[run[ENDING]] + (reason ? ': ' + reason : '');
  };
  const runAt = (router, position) => (position >= 0 ? router.k[position] : null);
  const byElement = (id) => document.getElementById(id);

  // What the filters compare: the run a row shows, and its router.
  const meta = (i, run, ending) => ({
    i,
    release: run ? texts[run[RELEASE]] : null,
    ending: run ? endings[run[ENDING]] : ending,
    date: run ? iso(runTime(run)).slice(0, 10) : '',
  });

  const routerRows = [], failingRows = [], interruptedRows = [];
  data.routers.forEach((router, i) => {
    const last = runAt(router, router.l);
    routerRows.push([router.n, router.r, last ? iso(runTime(last)) : '',
      last ? releaseLabel(texts[last[RELEASE]]) : '', last ? endings[last[ENDING]] : '',
      last ? texts[last[REASON]] : '', meta(i, last)]);
    if (router.f > 0) {
      const previous = runAt(router, router.p);
      failingRows.push([router.n, brief(previous), brief(last), last ? iso(runTime(last)) : '',
        router.f === 2 ? 'yes' : 'no', meta(i, last)]);
    }
    if (router.i > 0) {
      const latest = runAt(router, router.li);
      interruptedRows.push([router.n, router.i, latest ? iso(runTime(latest)) : '',
        latest ? releaseLabel(texts[latest[RELEASE]]) : '', latest ? texts[latest[REASON]] : '',
        meta(i, latest, 'interrupted')]);
    }
  });

  const filters = { release: null, ending: null, from: '', to: '', routers: null };
  const tables = {};
  $.fn.dataTable.ext.search.push((settings, searchData, index, row) => {
    if (!tables[settings.nTable.id]) return true;
    const m = row[row.length - 1];
    if (filters.routers && !filters.routers.has(m.i)) return false;
    if (filters.release !== null && m.release !== filters.release) return false;
    if (filters.ending !== null && m.ending !== filters.ending) return false;
    if (filters.from && (!m.date || m.date < filters.from)) return false;
    if (filters.to && (!m.date || m.date > filters.to)) return false;
    return true;
  });
  const drawAll = () => Object.values(tables).forEach((t) => t.draw());

  const text = $.fn.dataTable.render.text();
  const column = (title, type) => ({ title, render: type === 'n' ? undefined : text, className: type === 'n' ? 'n' : '' });
  function makeTable(id, rows, columns, open) {
    const table = $('#' + id).DataTable({
      data: rows, columns, deferRender: true, pageLength: 25, order: [[0, 'asc']],
      language: { emptyTable: 'none', zeroRecords: 'no router matches' },
    });
    $('#' + id + ' tbody').on('click', 'tr', function () {
      const row = table.row(this).data();
      if (row) open(row[row.length - 1].i);
    });
    tables[id] = table;
  }
  makeTable('routers', routerRows, [column('router'), column('runs', 'n'), column('last run began'),
    column('release'), column('ending'), column('reason')], (i) => openRouter(i, data.routers[i].l));
  makeTable('failing', failingRows, [column('router'), column('previous run'), column('last run'),
    column('last run began'), column('the same way')], (i) => openRouter(i, data.routers[i].l));
  makeTable('interrupted', interruptedRows, [column('router'), column('interrupted runs', 'n'),
    column('the latest began'), column('release'), column('why')],
  (i) => openRouter(i, data.routers[i].li));

  // Filters: a router's name, the release, the ending and the dates of the run a row shows.
  byElement('router-search').addEventListener('input', (event) => {
    Object.values(tables).forEach((t) => t.column(0).search(event.target.value, false, false));
    drawAll();
  });
  const releaseSelect = byElement('release-filter');
  data.charts.releaseKeys.forEach((release) => releaseSelect.add(new Option(releaseLabel(release), release)));
  releaseSelect.addEventListener('change', () => {
    filters.release = releaseSelect.selectedIndex <= 0 ? null : releaseSelect.value;
    drawAll();
  });
  const endingSelect = byElement('ending-filter');
  endings.forEach((ending) => endingSelect.add(new Option(ending, ending)));
  endingSelect.addEventListener('change', () => {
    filters.ending = endingSelect.selectedIndex <= 0 ? null : endingSelect.value;
    drawAll();
  });
  for (const [id, key] of [['date-from', 'from'], ['date-to', 'to']]) {
    byElement(id).addEventListener('change', (event) => {
      filters[key] = event.target.value;
      drawAll();
    });
  }

  // One router: its runs, newest first; one run: its lines.
  function openRouter(i, position) {
    const router = data.routers[i];
    byElement('router-panel').hidden = false;
    byElement('router-name').textContent = router.n;
    byElement('router-note').textContent = router.r + ' runs' +
      (router.d ? '; the page carries the latest ' + router.k.length : '') +
      '. Click a run to read its lines.';
    const body = byElement('router-runs').tBodies[0];
    body.replaceChildren();
    const order = router.k.map((run, p) => p);
    order.sort((a, b) => (runTime(router.k[b]) ?? -Infinity) - (runTime(router.k[a]) ?? -Infinity) || b - a);
    for (const p of order) {
      const run = router.k[p];
      const tr = body.insertRow();
      tr.dataset.position = p;
      const cells = [run[0], iso(run[START]), iso(run[END]), releaseLabel(texts[run[RELEASE]]),
        endings[run[ENDING]], texts[run[REASON]], run[CLEANUP], run[CLEANUP + 1], run[CLEANUP + 2],
        texts[run[FILE]], run[LINES] === 0 ? 'not carried' : run[LINES].length / 2 + (run[LEFT_OUT] ? ' of ' + (run[LINES].length / 2 + run[LEFT_OUT]) : '')];
      for (const value of cells) tr.insertCell().textContent = value === null ? '-' : String(value);
      tr.addEventListener('click', () => showRun(i, p));
    }
    if (position >= 0) showRun(i, position);
    byElement('router-panel').scrollIntoView();
  }

  function showRun(i, position) {
    const router = data.routers[i];
    const run = router.k[position];
    for (const tr of byElement('router-runs').tBodies[0].rows) {
      tr.classList.toggle('open', Number(tr.dataset.position) === position);
    }
    const pre = byElement('run-lines');
    const note = byElement('run-note');
    if (run[LINES] === 0) {
      pre.hidden = true;
      note.textContent = 'Run ' + run[0] + ': the page does not carry its ' + run[LEFT_OUT] +
        ' lines (it carries the last run and the latest ' + data.limits.failedWithLines +
        ' failed or interrupted runs); read them in ' + texts[run[FILE]] + '.';
      return;
    }
    const base = runTime(run) ?? 0;
    const lines = [];
    for (let k = 0; k < run[LINES].length; k += 2) {
      const t = run[LINES][k];
      if (k / 2 === data.limits.head && run[LEFT_OUT] > 0) lines.push('[... ' + run[LEFT_OUT] + ' lines left out ...]');
      lines.push((t === null ? '    ' : iso(base + t) + ' - ') + texts[run[LINES][k + 1]]);
    }
    note.textContent = 'Run ' + run[0] + ' of ' + texts[run[FILE]] + ', ' + brief(run);
    pre.textContent = lines.join('\n');
    pre.hidden = false;
  }

  // Charts; a click on a bar keeps the routers behind it in the tables.
  function showRouters(label, matches) {
    const chosen = new Set();
    data.routers.forEach((router, i) => { if (router.k.some(matches)) chosen.add(i); });
    filters.routers = chosen;
    const note = byElement('bar-note');
    note.replaceChildren();
    note.append('Routers behind ' + label + ': ' + chosen.size + ' ');
    const clear = document.createElement('button');
    clear.textContent = 'show all';
    clear.addEventListener('click', () => { filters.routers = null; note.replaceChildren(); drawAll(); });
    note.append(clear);
    drawAll();
  }
  const charts = data.charts;
  const options = (stacked, x, y, click) => ({
    animation: false, responsive: true, maintainAspectRatio: false,
    onClick: (event, elements, chart) => {
      if (elements.length === 0) return;
      const { datasetIndex, index } = elements[0];
      click(chart.data.datasets[datasetIndex].label, datasetIndex, index);
    },
    scales: { x: { stacked, title: { display: true, text: x } },
      y: { stacked, beginAtZero: true, title: { display: true, text: y } } } });
  window.fleetCharts = {
    releases: new Chart(byElement('releases'), { type: 'bar', data: charts.releases,
      options: options(true, 'release', 'runs', (ending, d, index) => {
        const release = charts.releaseKeys[index];
        showRouters(releaseLabel(release) + ', ' + ending,
          (run) => texts[run[RELEASE]] === release && endings[run[ENDING]] === ending);
      }) }),
    stages: new Chart(byElement('stages'), { type: 'bar', data: charts.stages,
      options: options(false, 'seconds', 'runs', (stage, d, index) => {
        showRouters(stage + ' ' + charts.stages.labels[index] + ' s', (run) => run[CLEANUP + d] !== null &&
          Math.floor(Math.max(0, run[CLEANUP + d]) / charts.binWidth) === index);
      }) }),
    days: new Chart(byElement('days'), { type: 'bar', data: charts.days,
      options: options(true, 'day the run began', 'runs', (ending, d, index) => {
        const day = charts.days.labels[index];
        showRouters(day + ', ' + ending,
          (run) => iso(run[START]).slice(0, 10) === day && endings[run[ENDING]] === ending);
      }) }),
  };
})();
