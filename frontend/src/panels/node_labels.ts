// Short texts about a node's machine and its link, for the nodes dialog.
import type { PeerStatus } from '../commands';

export interface SystemInfo {
  platform: string;
  arch: string;
  osName: string | null;
  osVersion: string | null;
  osLong: string | null;
  kernelVersion: string | null;
  cpuBrand: string | null;
  cpuVendor: string | null;
  cpuFrequencyMhz: number | null;
  physicalCores: number | null;
  logicalCores: number;
  totalMemoryBytes: number;
  uptimeSecs: number;
}

export function shortDeviceId(id: string): string {
  const t = id.trim();
  return t.length <= 19 ? t : `${t.slice(0, 8)}...${t.slice(-8)}`;
}

export function osLabel(s: SystemInfo): string {
  const both = s.osName && s.osVersion ? `${s.osName} ${s.osVersion}` : '';
  if (s.platform === 'linux') return both || s.osName || s.osLong || 'Linux';
  return s.osLong || both || s.osName || s.platform;
}

export function cpuLabel(s: SystemInfo): string {
  let b = (s.cpuBrand ?? '').replace(/\((R|TM|r|tm)\)/g, '');
  b = b.replace(/\b\d+-Core Processor\b/i, '').replace(/\bProcessor\b/i, '').replace(/\bCPU\b/i, '');
  b = b.replace(/\s+@.*$/, '').replace(/\s{2,}/g, ' ').trim();
  return b || s.cpuVendor || s.arch;
}

export function coresLabel(s: SystemInfo): string {
  if (s.logicalCores <= 0) return '';
  if (s.physicalCores && s.physicalCores !== s.logicalCores) return `${s.physicalCores}c / ${s.logicalCores}t`;
  return `${s.logicalCores} core${s.logicalCores === 1 ? '' : 's'}`;
}

export function memoryLabel(s: SystemInfo): string {
  if (s.totalMemoryBytes <= 0) return '';
  const gb = s.totalMemoryBytes / 1024 ** 3;
  return gb >= 1 ? `${Math.round(gb)} GB` : `${Math.round(s.totalMemoryBytes / 1024 ** 2)} MB`;
}

export function uptimeLabel(secs: number): string {
  if (secs <= 0) return '';
  const d = Math.floor(secs / 86400);
  const h = Math.floor((secs % 86400) / 3600);
  const m = Math.floor((secs % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m`;
  return `${Math.floor(secs)}s`;
}

export function systemLine(s: SystemInfo): { text: string; tooltip: string } {
  const up = uptimeLabel(s.uptimeSecs);
  const text = [osLabel(s), s.arch, cpuLabel(s), coresLabel(s), memoryLabel(s), up ? `up ${up}` : '']
    .filter((x) => x)
    .join(' · ');
  const freq = s.cpuFrequencyMhz ? `${(s.cpuFrequencyMhz / 1000).toFixed(2)} GHz` : '';
  const tooltip = [
    s.osLong || `${s.osName ?? s.platform ?? ''} ${s.osVersion ?? ''}`.trim(),
    s.kernelVersion ? `kernel ${s.kernelVersion}` : '',
    s.cpuBrand ?? '',
    [s.cpuVendor ?? '', freq].filter((x) => x).join(' '),
    coresLabel(s),
    memoryLabel(s) ? `${memoryLabel(s)} RAM` : '',
    up ? `up ${up}` : '',
  ]
    .filter((x) => x)
    .join('\n');
  return { text, tooltip };
}

function relayHost(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export function linkLine(p: PeerStatus): { text: string; tooltip: string } {
  const path = p.ip && p.port !== null && p.port !== undefined ? `${p.ip}:${p.port}` : '';
  const where = path || (p.relayUrl ? relayHost(p.relayUrl) : '—');
  const rtt = p.rttMs !== null && p.rttMs !== undefined ? `${p.rttMs}ms` : '';
  const text = [p.connType, where, rtt].filter((x) => x).join(' · ');
  const tooltip = [`link: ${p.connType}`, path ? `path ${path}` : '', p.relayUrl ? `relay ${p.relayUrl}` : '', rtt ? `rtt ${rtt}` : '']
    .filter((x) => x)
    .join('\n');
  return { text, tooltip };
}
