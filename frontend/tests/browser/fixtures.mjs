// Small starting states for the fake native side.
export const uuid = (n) => `01900000-0000-7000-8000-${String(n).padStart(12, '0')}`;

export const feather = (id, z, extra = {}) => ({
  id, kind: 'term', name: `zsh #${z}`, rect: { x: 10 * z, y: 10 * z, width: 400, height: 300 }, z, ...extra,
});

export function project(id, name, wings, extra = {}) {
  return {
    id, name, dir: `/home/u/${id}`, icon: 'folder', color: '#4DABF7', lastOpenedAt: 0,
    wings, activeWingId: wings[0]?.id ?? '', launchers: [{ id: 'l1', kind: 'term', label: 'T', icon: 'terminal', color: '#FA5252', order: 0 }],
    ...extra,
  };
}

// Two projects: "alpha" with wings A (two feathers) and B (one), "beta" with one empty wing.
export function twoProjects(extraInit = {}) {
  return {
    global: { activeQuarnId: 'alpha', sidebarCollapsed: false, railCollapsed: true },
    projects: [
      project('alpha', 'Alpha', [
        { id: 'wa', name: 'A', feathers: [feather(uuid(1), 2), feather(uuid(2), 1)] },
        { id: 'wb', name: 'B', feathers: [feather(uuid(3), 1)] },
      ]),
      project('beta', 'Beta', [{ id: 'wc', name: 'C', feathers: [] }]),
    ],
    files: { local: { '/home/u/alpha': 'dir', '/home/u/beta': 'dir' }, worker: { '/srv': 'dir', '/srv/readme.txt': 'hello' } },
    ...extraInit,
  };
}
