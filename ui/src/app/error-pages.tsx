import type { FallbackProps } from "react-error-boundary";
import { runDetached } from "../components";
import { Button } from "../components/button";
import {
  ErrorPage,
  ErrorPageActions,
  ErrorPageText,
  ErrorPageTitle,
} from "../components/error-page";
import { relaunchApp } from "../lib/desktop-api";

// Shown for an error thrown while rendering the providers; the only way out is a restart.
export function ErrorFallbackPage(_props: Partial<FallbackProps>) {
  return (
    <ErrorPage>
      <ErrorPageTitle>We're fixing it</ErrorPageTitle>
      <ErrorPageText>
        The app encountered an error and needs to be restarted.
        <br />
        We know about it and we're working to fix it.
      </ErrorPageText>
      <ErrorPageActions>
        <Button size="lg" onClick={() => runDetached(relaunchApp())}>
          Relaunch app
        </Button>
      </ErrorPageActions>
    </ErrorPage>
  );
}
