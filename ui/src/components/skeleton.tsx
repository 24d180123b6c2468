import { mergeClassNames } from "./class-names";

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden="true" className={mergeClassNames("skeleton", className)} />;
}
