// Every page module reaches the native side through this module alone; the
// page's tests put a fake with the same exports in its place.
export { Channel, invoke, invokeBytes, invokeRaw, listen, type BridgeEvent, type UnlistenFn } from './core';
export {
  app,
  appWindow,
  bytesOverChannel,
  clipboard,
  dialog,
  fs,
  headerPath,
  opener,
  type ClipboardImage,
  type CloseRequest,
  type ConfirmOptions,
  type CopyStep,
  type DialogKind,
  type DirEntry,
  type FileInfo,
  type MessageOptions,
  type OpenOptions,
  type WatchEvent,
} from './shell';
