// The platform class, read once from the web view's user agent.
export type PlatformClass = 'mac' | 'windows' | 'linux';

export function platformFromUserAgent(ua: string): PlatformClass {
  const lower = ua.toLowerCase();
  if (lower.includes('mac') || lower.includes('iphone') || lower.includes('ipad')) return 'mac';
  if (ua.includes('Win')) return 'windows';
  return 'linux';
}

export const platform: PlatformClass = platformFromUserAgent(
  typeof navigator === 'undefined' ? '' : navigator.userAgent,
);
