// The top bar's readout of the application's and its daemon's CPU and
// memory, with an hour of history as sparklines in a popover.
import { commands, type ProcessUsage, type UsageStats } from '../commands';
import { icon } from '../kit/icons';
import { el, setText } from '../util/dom';
import { formatSize } from '../util/format';
import { SampleRing, sparkPath } from './sample_ring';

const SAMPLE_MS = 1_000;
const SVG = 'http://www.w3.org/2000/svg';
const DASH = '—';
const formatCpu = (v: number) => `${Math.round(v)}%`;

class SparkCard {
  readonly element = el('div', 'spark-card');
  private readonly value = el('span', 'spark-value');
  private readonly line = document.createElementNS(SVG, 'path');
  private readonly peak = el('span', 'spark-peak');

  constructor(name: string, private readonly format: (v: number) => string) {
    const head = el('div', 'spark-head');
    head.append(el('span', 'spark-name', name), this.value);
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'spark-svg');
    svg.setAttribute('viewBox', '0 0 200 44');
    svg.setAttribute('preserveAspectRatio', 'none');
    this.line.setAttribute('class', 'spark-line');
    svg.append(this.line);
    this.element.append(head, svg, this.peak);
  }

  render(ring: SampleRing, scale: number): void {
    const values = ring.values();
    setText(this.value, this.format(values.at(-1) ?? 0));
    const path = sparkPath(values, scale);
    if (this.line.getAttribute('d') !== path) this.line.setAttribute('d', path);
    setText(this.peak, `peak ${this.format(ring.max())} · last ${Math.max(1, Math.round(values.length / 60))}m`);
  }
}

class ProcessRow {
  readonly element = el('div', 'sys-proc-row');
  private readonly pid = el('span', 'sys-proc-pid');
  private readonly cpu = el('span', 'sys-proc-val');
  private readonly memory = el('span', 'sys-proc-val');

  constructor(name: string) {
    const metrics = el('span', 'sys-proc-metrics');
    metrics.append(this.pid, this.cpu, this.memory);
    this.element.append(el('span', 'sys-proc-name', name), metrics);
  }

  render(p: ProcessUsage | null): void {
    this.element.classList.toggle('is-missing', p === null);
    setText(this.pid, p ? `pid ${p.pid}` : 'not running');
    setText(this.cpu, p ? formatCpu(p.cpu ?? 0) : DASH);
    setText(this.memory, p ? formatSize(p.memoryBytes) : DASH);
  }
}

function metric(iconName: string): { element: HTMLSpanElement; value: HTMLSpanElement } {
  const element = el('span', 'sys-metric');
  const mark = icon(iconName, 12);
  mark.classList.add('sys-metric-icon');
  const value = el('span', 'sys-metric-val', DASH);
  element.append(mark, value);
  return { element, value };
}

export function installSysStats(anchor: HTMLElement): void {
  const host = document.getElementById('sys-stats');
  if (!host) return;
  const cpuMetric = metric('cpu');
  const memoryMetric = metric('memoryStick');
  const readout = el('span', 'sys-readout');
  readout.append(cpuMetric.element, memoryMetric.element);
  const pop = el('div', 'sys-pop');
  pop.hidden = true;
  const cpuCard = new SparkCard('Quarn CPU', formatCpu);
  const memoryCard = new SparkCard('Quarn Memory', formatSize);
  const processes = el('div', 'sys-processes');
  const appRow = new ProcessRow('App');
  const daemonRow = new ProcessRow('Daemon');
  processes.append(appRow.element, daemonRow.element);
  pop.append(cpuCard.element, memoryCard.element, processes);
  host.replaceChildren(readout, pop);
  host.title = 'Quarn app + daemon CPU and memory';
  host.hidden = false;
  anchor.before(host);

  const cpuRing = new SampleRing();
  const memoryRing = new SampleRing();
  let last: UsageStats | null = null;

  const renderPop = () => {
    cpuCard.render(cpuRing, Math.max(100, cpuRing.max()));
    memoryCard.render(memoryRing, Math.max(memoryRing.max(), 1));
    appRow.render(last?.app ?? null);
    daemonRow.render(last?.daemon ?? null);
  };

  const sample = async () => {
    if (document.hidden) return;
    let stats: UsageStats;
    try {
      stats = await commands.quarnStats();
    } catch {
      return;
    }
    last = stats;
    cpuRing.add(stats.cpu);
    memoryRing.add(stats.memoryBytes);
    setText(cpuMetric.value, formatCpu(stats.cpu));
    setText(memoryMetric.value, formatSize(stats.memoryBytes));
    if (!pop.hidden) renderPop();
  };

  host.addEventListener('pointerenter', () => {
    renderPop();
    pop.hidden = false;
  });
  host.addEventListener('pointerleave', () => (pop.hidden = true));
  void sample();
  setInterval(() => void sample(), SAMPLE_MS);
}
