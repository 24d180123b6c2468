import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { DesktopApi } from "./desktop-api";
import { normalizeError, type NormalizedError } from "./errors";
import { listenEvent, STORE_EVENTS, type Unsubscribe } from "./events";
import {
  appendToast,
  applyEvent,
  eventToast,
  removeToast,
  TOAST_LIFETIME_MS,
  type StoreRecords,
  type Toast,
  type ToastInput,
} from "./store-reducer";
import { runDetached } from "./run-detached";
import type { AppConfig, AppStateSnapshot, ConfigPatch, DeviceFault } from "./types";

// The one store of native state: the app-state snapshot, the configuration, the last device
// fault and the toasts; native events change it. useAppState gives all of it. A toast is shown
// far more often than the records change, so the toasts are held in contexts of their own: a
// component that only shows toasts (useNotify) or only reads the records (useAppRecords) does
// not render again when a toast comes or goes.
export interface AppRecords {
  snapshot: AppStateSnapshot | null;
  config: AppConfig | null;
  loading: boolean;
  fatalError: NormalizedError | null;
  fault: DeviceFault | null;
  refresh: () => Promise<void>;
  patchConfig: (patch: ConfigPatch) => Promise<AppConfig>;
}

interface ToastActions {
  notify: (toast: ToastInput) => void;
  dismissToast: (id: number) => void;
}

export interface AppStore extends AppRecords, ToastActions {
  toasts: Toast[];
}

const RecordsContext = createContext<AppRecords | null>(null);
const ToastListContext = createContext<Toast[] | null>(null);
// Never changes while the provider is mounted.
const ToastActionsContext = createContext<ToastActions | null>(null);

const EMPTY_RECORDS: StoreRecords = { snapshot: null, config: null, fault: null };

export function AppStateProvider({ children }: { children: ReactNode }) {
  const [records, setRecords] = useState<StoreRecords>(EMPTY_RECORDS);
  const [loading, setLoading] = useState(true);
  const [fatalError, setFatalError] = useState<NormalizedError | null>(null);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const dismissToast = useCallback((id: number) => {
    setToasts((current) => removeToast(current, id));
  }, []);

  const notify = useCallback(
    (input: ToastInput) => {
      const toast: Toast = { ...input, id: Date.now() + Math.random() };
      setToasts((current) => appendToast(current, toast));
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        dismissToast(toast.id);
      }, TOAST_LIFETIME_MS);
      timers.current.add(timer);
    },
    [dismissToast],
  );

  const refresh = useCallback(async () => {
    try {
      const [snapshot, config] = await Promise.all([
        DesktopApi.getAppState(),
        DesktopApi.getConfig(),
      ]);
      setRecords((current) => ({ ...current, snapshot, config }));
      setFatalError(null);
    } catch (error) {
      setFatalError(normalizeError(error));
    } finally {
      setLoading(false);
    }
  }, []);

  const patchConfig = useCallback(async (patch: ConfigPatch) => {
    const config = await DesktopApi.updateConfig(patch);
    setRecords((current) => ({ ...current, config }));
    return config;
  }, []);

  useEffect(() => {
    // The first load writes the store only once its commands have answered.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    runDetached(refresh());

    // Subscriptions are made one after another. When the effect is torn down before they are
    // all in place (StrictMode runs it twice in development), a subscription that completes
    // afterwards is ended at once instead of leaking a second handler per event.
    let disposed = false;
    const unsubscribes: Unsubscribe[] = [];
    const subscribe = async () => {
      for (const event of STORE_EVENTS) {
        let unsubscribe: Unsubscribe;
        try {
          unsubscribe = await listenEvent(
            event,
            (payload) => {
              setRecords((current) => applyEvent(current, event, payload));
              const toast = eventToast(event, payload);
              if (toast !== null) {
                notify(toast);
              }
            },
            // A payload of another shape changes nothing; its error is shown like a command's.
            (error) => notify({ tone: "error", title: error.message }),
          );
        } catch {
          return;
        }
        if (disposed) {
          unsubscribe();
          return;
        }
        unsubscribes.push(unsubscribe);
      }
    };
    runDetached(subscribe());

    const pendingTimers = timers.current;
    return () => {
      disposed = true;
      for (const unsubscribe of unsubscribes) {
        unsubscribe();
      }
      for (const timer of pendingTimers) {
        clearTimeout(timer);
      }
      pendingTimers.clear();
    };
  }, [refresh, notify]);

  const appRecords = useMemo<AppRecords>(
    () => ({
      snapshot: records.snapshot,
      config: records.config,
      fault: records.fault,
      loading,
      fatalError,
      refresh,
      patchConfig,
    }),
    [records, loading, fatalError, refresh, patchConfig],
  );
  const toastActions = useMemo<ToastActions>(
    () => ({ notify, dismissToast }),
    [notify, dismissToast],
  );

  return (
    <RecordsContext.Provider value={appRecords}>
      <ToastActionsContext.Provider value={toastActions}>
        <ToastListContext.Provider value={toasts}>{children}</ToastListContext.Provider>
      </ToastActionsContext.Provider>
    </RecordsContext.Provider>
  );
}

function required<T>(value: T | null, hook: string): T {
  if (value === null) {
    throw new Error(`${hook} must be used within AppStateProvider`);
  }
  return value;
}

// The whole store; renders again on every change, toasts included.
export function useAppState(): AppStore {
  const records = required(useContext(RecordsContext), "useAppState");
  const toasts = required(useContext(ToastListContext), "useAppState");
  const actions = required(useContext(ToastActionsContext), "useAppState");
  return useMemo(() => ({ ...records, toasts, ...actions }), [records, toasts, actions]);
}

// The store without the toasts.
export function useAppRecords(): AppRecords {
  return required(useContext(RecordsContext), "useAppRecords");
}

// Shows a toast; the function never changes.
export function useNotify(): (toast: ToastInput) => void {
  return required(useContext(ToastActionsContext), "useNotify").notify;
}
