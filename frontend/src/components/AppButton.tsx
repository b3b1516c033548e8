import type { ButtonHTMLAttributes } from "react";

// "destructive" is for the one button that removes something for good.
export type AppButtonVariant = "secondary" | "primary" | "tinted" | "destructive";
export type AppButtonSize = "sm" | "md" | "lg";

export interface AppButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: AppButtonVariant;
  size?: AppButtonSize;
}

export function appButtonClassName(variant: AppButtonVariant, size: AppButtonSize, className?: string): string {
  return ["app-button", `app-button--${variant}`, `app-button--${size}`, className].filter(Boolean).join(" ");
}

export function AppButton({ variant = "secondary", size = "sm", type = "button", className, ...rest }: AppButtonProps) {
  return <button type={type} className={appButtonClassName(variant, size, className)} {...rest} />;
}
