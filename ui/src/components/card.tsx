import type { HTMLAttributes } from "react";
import { mergeClassNames } from "./class-names";

export function Card({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={mergeClassNames("card", className)} {...rest} />;
}
