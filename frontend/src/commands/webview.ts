// The native child views that show web pages, each named by its label.
import { invoke } from '@bridge';

// A place in the main window, in CSS pixels.
export interface ViewBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const webviewCommands = {
  create: (label: string, url: string, bounds: ViewBounds) => invoke<null>('webview_create', { label, url, ...bounds }),
  navigate: (label: string, url: string) => invoke<null>('webview_navigate', { label, url }),
  reload: (label: string) => invoke<null>('webview_reload', { label }),
  stop: (label: string) => invoke<null>('webview_stop', { label }),
  bounds: (label: string, bounds: ViewBounds) => invoke<null>('webview_bounds', { label, ...bounds }),
  visible: (label: string, visible: boolean) => invoke<null>('webview_visible', { label, visible }),
  // A PNG of the view in standard Base64, or empty.
  snapshot: (label: string) => invoke<string>('webview_snapshot', { label }),
  close: (label: string) => invoke<null>('webview_close', { label }),
};
