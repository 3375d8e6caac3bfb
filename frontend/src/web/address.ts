// What a typed address becomes: an address, a host name made secure, or a search.
export const HOME_PAGE = 'https://duckduckgo.com/';
export const SEARCH_URL = 'https://duckduckgo.com/';

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
const HOST_LIKE = /^\S+\.\S{2,}/;

export function normalizeAddress(text: string): string {
  const t = text.trim();
  if (t === '') return HOME_PAGE;
  if (SCHEME.test(t)) return t;
  if (HOST_LIKE.test(t) && !t.includes(' ')) return `https://${t}`;
  const url = new URL(SEARCH_URL);
  return `${url.origin}${url.pathname}?q=${encodeURIComponent(t)}`;
}

export function hostLabel(address: string): string {
  try {
    const host = new URL(address).host;
    return host === '' ? address : host;
  } catch {
    return address;
  }
}
