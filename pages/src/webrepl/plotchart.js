// The plotter's chart, a bundle of its own (webrepl/plotchart.js) that the
// REPL page loads only when the user first turns the plotter on, so the
// chart library costs nothing at the page's start. It registers itself as
// window.__replPlotChart.

import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

// The axis titles: small, so that the short view keeps its height for the curves.
const AXIS_LABEL = {
  labelSize: 18,
  labelFont: '12px "Microsoft YaHei", "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", sans-serif',
};

export const COLOURS = ['#4e9ce0', '#e0b040', '#4ec94e', '#e06c75', '#c678dd', '#56b6c2', '#d19a66', '#e6e6e6'];

// A chart of a PlotData store in `box`, its series' names and last values in
// `legend`; render() shows the store as it is now, and rebuilds the chart when
// the set of series changed.
export function createChart(box, legend, data) {
  let chart = null;
  let layout = -1;

  // The REPL view is short, so the names and last values stand in the panel's bar (legend), not
  // under the plot.
  function size() {
    return { width: Math.max(120, box.clientWidth), height: Math.max(60, box.clientHeight) };
  }

  function showLegend() {
    legend.textContent = '';
    data.series.forEach((s, i) => {
      const item = document.createElement('span');
      item.className = 'plot-key';
      const swatch = document.createElement('i');
      swatch.style.background = COLOURS[i % COLOURS.length];
      const value = s.ys.length ? s.ys[s.ys.length - 1] : '';
      item.append(swatch, `${s.name} ${value}`);
      legend.appendChild(item);
    });
  }

  function build() {
    if (chart) chart.destroy();
    const axis = {
      stroke: '#bbb',
      grid: { stroke: '#333', width: 1 },
      ticks: { stroke: '#444', width: 1 },
      font: '11px "DejaVu Sans Mono", Consolas, monospace',
    };
    chart = new uPlot(
      {
        ...size(),
        scales: { x: { time: false } },
        // Each axis says what it counts: the lines in the order printed, and their values.
        axes: [
          { ...axis, label: '序号（第几行）', ...AXIS_LABEL },
          { ...axis, size: 56, label: '数值', ...AXIS_LABEL },
        ],
        series: [
          { label: '序号' },
          ...data.series.map((s, i) => ({
            label: s.name,
            stroke: COLOURS[i % COLOURS.length],
            width: 1.5,
            spanGaps: true,
            points: { show: false },
          })),
        ],
        legend: { show: false },
        cursor: { drag: { x: false, y: false } },
      },
      data.table(),
      box,
    );
    layout = data.layout;
  }

  return {
    render() {
      if (layout !== data.layout || !chart) build();
      else chart.setData(data.table());
      showLegend();
    },
    resize() {
      if (chart) chart.setSize(size());
    },
    // The axes' titles as drawn (on the canvas, where a test cannot read them).
    labels() {
      return chart ? chart.axes.map((a) => a.label) : [];
    },
    destroy() {
      if (chart) chart.destroy();
      chart = null;
    },
  };
}

window.__replPlotChart = { createChart };
