// The plotter beside the terminal: its toggle, its buttons and the drawing
// of the board's number lines. The lines are taken in while the panel is
// hidden too, so turning it on shows what the program printed just before.
// The chart itself is a bundle of its own, loaded on first use.

import { LineCutter, PlotData } from './plotlines.js';

// How often the chart is drawn at most while lines stream in: drawing every
// line of a program that prints hundreds a second would starve the terminal.
const FRAME_MS = 50;

function loadChartCode(doc) {
  // The chart measures its legend when it is built, so its style sheet comes first.
  const style = new Promise((resolve) => {
    const link = doc.createElement('link');
    link.rel = 'stylesheet';
    link.href = 'plotchart.css';
    link.onload = resolve;
    link.onerror = resolve; // unstyled, but still a chart
    doc.head.appendChild(link);
  });
  const code = new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    script.src = 'plotchart.js';
    script.onload = () => (window.__replPlotChart ? resolve(window.__replPlotChart) : reject(new Error('no chart')));
    script.onerror = () => reject(new Error('plotchart.js did not load'));
    doc.head.appendChild(script);
  });
  return Promise.all([code, style]).then(([lib]) => lib);
}

export function createPlotPanel({ doc = document, host, onChange = () => {} }) {
  const panel = doc.getElementById('plot');
  const box = doc.getElementById('plot-chart');
  const toggle = doc.getElementById('plot-toggle');
  const pauseButton = doc.getElementById('plot-pause');
  const clearButton = doc.getElementById('plot-clear');
  const saveButton = doc.getElementById('plot-save');
  const info = doc.getElementById('plot-info');
  const legend = doc.getElementById('plot-legend');

  const data = new PlotData();
  const cutter = new LineCutter((line) => {
    if (!state.paused && data.addLine(line)) schedule();
  });
  const state = {
    visible: false,
    paused: false,
    loaded: false,
    failed: '',
    drawn: -1, // the store's version the chart shows
    saves: 0,
  };

  let chart = null;
  let loading = null;
  let timer = null;
  let lastDraw = 0;

  function describe() {
    if (state.failed) return state.failed;
    if (!data.series.length) return '等待只含数字的输出行，例如 12, 34 或 距离: 25';
    return state.paused ? '已暂停' : '';
  }

  function draw() {
    timer = null;
    lastDraw = performance.now();
    if (!state.visible || !chart) return;
    chart.render();
    state.drawn = data.version;
    info.textContent = describe();
    onChange();
  }

  function schedule() {
    if (!state.visible || !chart || timer !== null) return;
    const wait = Math.max(0, FRAME_MS - (performance.now() - lastDraw));
    timer = setTimeout(() => requestAnimationFrame(draw), wait);
  }

  function ensureChart() {
    if (chart || loading) return loading;
    loading = (window.__replPlotChart ? Promise.resolve(window.__replPlotChart) : loadChartCode(doc))
      .then((lib) => {
        chart = lib.createChart(box, legend, data);
        state.loaded = true;
        new ResizeObserver(() => {
          if (state.visible && chart) chart.resize();
        }).observe(box);
        draw();
      })
      .catch((err) => {
        state.failed = `无法载入绘图组件：${err.message}`;
        info.textContent = state.failed;
        onChange();
      });
    return loading;
  }

  function show(visible) {
    state.visible = visible;
    panel.hidden = !visible;
    toggle.classList.toggle('on', visible);
    toggle.setAttribute('aria-pressed', String(visible));
    if (visible) {
      info.textContent = describe();
      if (chart) {
        chart.resize();
        draw();
      } else ensureChart();
    }
    onChange();
  }

  toggle.addEventListener('click', () => show(!state.visible));
  pauseButton.addEventListener('click', () => {
    state.paused = !state.paused;
    pauseButton.textContent = state.paused ? '继续' : '暂停';
    info.textContent = describe();
    if (!state.paused) schedule();
    onChange();
  });
  clearButton.addEventListener('click', () => {
    data.clear();
    if (chart) draw();
    info.textContent = describe();
    onChange();
  });
  saveButton.addEventListener('click', () => {
    if (!data.series.length) {
      info.textContent = '还没有数据可保存';
      return;
    }
    // The host asks where to save and writes the file; the page cannot.
    if (host.savePlotData(`\ufeff${data.toCsv()}`)) state.saves++;
    else info.textContent = '无法保存：没有连接到主程序';
    onChange();
  });

  return {
    // Console text from the board, as the terminal shows it.
    push(text) {
      cutter.push(text);
    },
    linkClosed() {
      cutter.reset();
    },
    // The host's Run has started the pupil's program: its curves start from nothing, so what an
    // earlier run or the REPL printed is not mistaken for this run's.
    programStarted() {
      cutter.reset();
      data.clear();
      if (chart) draw();
      info.textContent = describe();
      onChange();
    },
    show,
    state,
    data,
    whenLoaded: () => ensureChart(),
    axisLabels: () => (chart ? chart.labels() : []),
  };
}
