// Start-up of the page: connect to the backend, load the settings, mount the frame and the two
// workspaces, then show the workspace that was last used (the RCU workspace on a first start).

import { mountBanner, type Banner } from "./banner";
import type { AppApi } from "./backend-api";
import { appProxy, Bridge } from "./bridge";
import { mountConfirm } from "./confirm";
import type { PageContext } from "./context";
import { createErrorWrapper, errorText } from "./errors";
import { mountFileDialogs } from "./file-dialogs";
import { keepFocusInModals } from "./focus-trap";
import { mountFrame } from "./frame";
import { pageTransport } from "./transports";
import { mountRcuWorkspace } from "./rcu-workspace";
import { mountSerialHostPanel } from "./serial/host-panel";
import { mountSerialWorkspace, type SerialWorkspace } from "./serial-workspace";
import { parseSettings, SettingsStore, type SettingsDoc } from "./settings";
import { createWindowOps } from "./window-ops";

// An unreadable settings text counts as empty; a failed call is reported as well.
async function loadSettings(app: AppApi, banner: Banner): Promise<SettingsDoc> {
  try {
    return parseSettings(await app.LoadSettings());
  } catch (err) {
    banner.show(`读取设置失败：${errorText(err)}`);
    return {};
  }
}

async function start(): Promise<void> {
  const transport = pageTransport(window);
  const bridge = new Bridge(transport.connect);
  const app = appProxy(bridge);
  const banner = mountBanner(document.getElementById("banner")!);
  const confirm = mountConfirm(document.getElementById("confirm-dialog")!);
  keepFocusInModals(document);
  mountFileDialogs(document, { app, on: (event, fn) => bridge.on(event, fn) });
  bridge.on("bridge-lost", (reason: string) => banner.show(reason));

  const settings = new SettingsStore(await loadSettings(app, banner), {
    write: (text) => app.SaveSettings(text),
    onError: (err) => banner.show(errorText(err)),
  });
  const windowOps = createWindowOps(app, window, transport.native);
  const frame = mountFrame(document, {
    settings,
    window: windowOps,
    run: createErrorWrapper((text) => banner.show(text)),
  });
  const ctx: PageContext = {
    app,
    on: (event, fn) => bridge.on(event, fn),
    banner,
    confirm,
    settings,
    frame,
    window: windowOps,
  };
  const serial = mountSerialWorkspace(ctx);
  serial.setOperationsPanel(
    mountSerialHostPanel({
      app,
      on: ctx.on,
      banner,
      confirm,
      state: serial.state,
      run: serial.run,
      addLine: (kind, text) => serial.log.addLine(kind, text),
      setHostBusy: (busy) => serial.setHostBusy(busy),
      port: () => String(serial.param("Port")),
      timeoutMs: () => Number(serial.param("Timeout")),
      rawSending: () => serial.log.rawSending(),
      serialTextShown: () => serial.log.serialTextShown(),
      region: document.getElementById("serial-workspace")!,
    }),
  );
  mountRcuWorkspace(ctx, { directWorkingChanged: (flag) => serial.setDirectBusy(flag) });
  frame.showWorkspace(frame.workspace, false);

  window.addEventListener("pagehide", () => void settings.flush().catch(() => undefined));
  exposeTestHooks(ctx, bridge, serial);
}

// End-to-end tests open the page with "&test-hooks=1" to reach the shared pieces directly;
// `emit` plays a backend event into the page (the log view's benchmark feeds its lines so).
function exposeTestHooks(ctx: PageContext, bridge: Bridge, serial: SerialWorkspace): void {
  if (!new URLSearchParams(location.search).has("test-hooks")) return;
  (window as { TestPage?: unknown }).TestPage = {
    app: ctx.app,
    on: ctx.on,
    banner: ctx.banner,
    confirm: ctx.confirm,
    serial,
    emit: (event: string, ...args: unknown[]) => bridge.receive({ event, args }),
  };
}

void start();
