// A page that hands the kit, the colours, the text helpers, the command wrapper
// and the configuration cache to the browser tests, styled by the page's own sheet.
import '../../src/style/index.css';
import { TypingFocus } from '../../src/kit/focus_return';
import { effect } from '@preact/signals-core';
import * as colors from '../../src/kit/colors';
import { createColorPicker } from '../../src/kit/color_picker';
import { contextMenuOwner } from '../../src/kit/context_menu';
import { icon, iconNames, isKnownIcon, setIconButton } from '../../src/kit/icons';
import { productMark } from '../../src/kit/mark';
import * as modal from '../../src/kit/modal';
import { acquireOverlay, openOverlays } from '../../src/kit/overlay';
import { promptDialog } from '../../src/kit/prompt';
import { showToast } from '../../src/kit/toast';
import { call } from '../../src/commands/call';
import * as geometry from '../../src/canvas/geometry';
import { createFeatherCanvas } from '../../src/canvas/feather_canvas';
import { createFeatherKinds } from '../../src/state/feather_kinds';
import { WingFeatherList } from '../../src/state/feather_list';
import { ConfigStore } from '../../src/state/config_store';
import { WingSaver } from '../../src/state/wing_saver';
import * as format from '../../src/util/format';
import * as launcherList from '../../src/launchers/launcher_list';
import * as samples from '../../src/panels/sample_ring';
import { platformFromUserAgent } from '../../src/util/platform';

// As the page's boot does.
TypingFocus.install(document);

const overlayCounts: number[] = [];
effect(() => void overlayCounts.push(openOverlays.value));

Object.assign(window, {
  kit: {
    ...modal,
    ...colors,
    createColorPicker,
    contextMenuOwner,
    icon,
    iconNames,
    isKnownIcon,
    setIconButton,
    productMark,
    acquireOverlay,
    openOverlays,
    TypingFocus,
    overlayCounts,
    promptDialog,
    showToast,
    format,
    platformFromUserAgent,
    call,
    ConfigStore,
    WingSaver,
    geometry,
    createFeatherCanvas,
    WingFeatherList,
    createFeatherKinds,
    launcherList,
    samples,
  },
});
document.body.dataset.ready = '1';
