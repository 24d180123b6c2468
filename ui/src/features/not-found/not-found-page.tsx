import { useNavigate } from "react-router";
import { runDetached } from "../../components";
import { Button } from "../../components/button";
import {
  ErrorPage,
  ErrorPageActions,
  ErrorPageText,
  ErrorPageTitle,
} from "../../components/error-page";

export function NotFoundPage() {
  const navigate = useNavigate();
  return (
    <ErrorPage>
      <ErrorPageTitle>Page not found</ErrorPageTitle>
      <ErrorPageText>Sorry, we couldn’t find the page you’re looking for.</ErrorPageText>
      <ErrorPageActions>
        <Button size="lg" onClick={() => runDetached(navigate(-1))}>
          Go back
        </Button>
        <Button size="lg" variant="ghost">
          Contact support <span aria-hidden="true">→</span>
        </Button>
      </ErrorPageActions>
    </ErrorPage>
  );
}

export { NotFoundPage as Component };
