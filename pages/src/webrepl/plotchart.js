// The plotter's chart, a bundle of its own (webrepl/plotchart.js) that the
// REPL page loads only when the user first turns the plotter on, so the
// chart library costs nothing at the page's start. It registers itself as
// window.__replPlotChart.

import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

export const COLOURS = ['#4e9ce0', '#e0b040', '#4ec94e', '#e06c75', '#c678dd', '#56b6c2', '#d19a66', '#e6e6e6'];

// A chart of a PlotData store in `box`; render() shows the store as it is
// now, and rebuilds the chart when the set of series changed.
export function createChart(box, data) {
  let chart = null;
  let layout = -1;
  let legendHeight = 28;

  function measureLegend() {
    const legend = chart ? chart.root.querySelector('.u-legend') : null;
    return legend ? legend.offsetHeight : legendHeight;
  }

  function size() {
    legendHeight = measureLegend();
    return {
      width: Math.max(120, box.clientWidth),
      height: Math.max(80, box.clientHeight - legendHeight - 4),
    };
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
        axes: [axis, { ...axis, size: 56 }],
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
        legend: { live: true },
        cursor: { drag: { x: false, y: false } },
      },
      data.table(),
      box,
    );
    layout = data.layout;
    // The legend's height is known only once it is drawn.
    chart.setSize(size());
  }

  return {
    render() {
      if (layout !== data.layout || !chart) build();
      else chart.setData(data.table());
      // A legend that wrapped onto more lines (or fewer) leaves the plot less room (or more).
      if (measureLegend() !== legendHeight) chart.setSize(size());
    },
    resize() {
      if (chart) chart.setSize(size());
    },
    destroy() {
      if (chart) chart.destroy();
      chart = null;
    },
  };
}

window.__replPlotChart = { createChart };
