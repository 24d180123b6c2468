import { Provider as TooltipProvider } from "@radix-ui/react-tooltip";
import { Suspense, type ReactNode } from "react";
import { ErrorBoundary } from "react-error-boundary";
import { AppStateProvider } from "../lib/store";
import { ErrorFallbackPage } from "./error-pages";
import { ThemeProvider } from "./theme-provider";

// Providers from the outside in; errors inside the routes are the router's to show.
export function AppProviders({ children }: { children: ReactNode }) {
  return (
    <Suspense fallback={<div className="route-loading">正在加载…</div>}>
      <ErrorBoundary FallbackComponent={ErrorFallbackPage}>
        <TooltipProvider delayDuration={0}>
          <AppStateProvider>
            <ThemeProvider>{children}</ThemeProvider>
          </AppStateProvider>
        </TooltipProvider>
      </ErrorBoundary>
    </Suspense>
  );
}
