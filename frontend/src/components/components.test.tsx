// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppButton, appButtonClassName } from "./AppButton";
import { ConfirmDialog, FormDialog } from "./dialogs";
import { hasCheckColumn, menuItemClassName, type MenuEntry } from "./menu-entries";

const tracked: { event: string; properties: unknown }[] = [];
vi.mock("../diagnostics/analytics", () => ({
  trackEvent: (event: string, properties: unknown) => tracked.push({ event, properties }),
}));

beforeEach(() => {
  tracked.length = 0;
});
afterEach(() => cleanup());

describe("AppButton", () => {
  it("orders its classes and defaults to a small secondary button", () => {
    expect(appButtonClassName("secondary", "sm")).toBe("app-button app-button--secondary app-button--sm");
    expect(appButtonClassName("primary", "lg", "extra")).toBe("app-button app-button--primary app-button--lg extra");
    render(<AppButton data-testid="b">Go</AppButton>);
    const button = screen.getByTestId("b");
    expect(button.getAttribute("type")).toBe("button");
    expect(button.className).toBe("app-button app-button--secondary app-button--sm");
  });

  it("renders texts as text, never as markup", () => {
    render(<AppButton>{'<img src=x onerror="alert(1)">'}</AppButton>);
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByRole("button").textContent).toBe('<img src=x onerror="alert(1)">');
  });
});

function renderForm(props: Partial<Parameters<typeof FormDialog>[0]> = {}) {
  const onSubmit = vi.fn();
  const onCancel = vi.fn();
  render(
    <FormDialog
      analyticsId="session_rename"
      title="Rename session"
      cancelLabel="Cancel"
      submitLabel="Rename"
      onSubmit={onSubmit}
      onCancel={onCancel}
      {...props}
    >
      <input aria-label="name" defaultValue="x" />
      <textarea aria-label="notes" />
    </FormDialog>,
  );
  return { onSubmit, onCancel };
}

describe("FormDialog and ConfirmDialog", () => {
  it("submits on Enter in a text field but not in a text area, and records the dialog", async () => {
    const { onSubmit } = renderForm();
    const input = await screen.findByLabelText("name");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onSubmit).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByLabelText("notes"), { key: "Enter" });
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(tracked).toEqual([
      { event: "dialog_opened", properties: { dialog: "session_rename" } },
      { event: "dialog_action", properties: { dialog: "session_rename", action: "confirm" } },
    ]);
  });

  it("does nothing on Enter while the primary button is disabled, and keeps the key from the page", async () => {
    const { onSubmit } = renderForm({ submitDisabled: true });
    const input = await screen.findByLabelText("name");
    const outside = vi.fn();
    document.addEventListener("keydown", outside);
    fireEvent.keyDown(input, { key: "Enter" });
    document.removeEventListener("keydown", outside);
    expect(onSubmit).not.toHaveBeenCalled();
    expect(outside).not.toHaveBeenCalled();
  });

  it("ignores Escape while busy and dismisses afterwards", async () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    const view = (isBusy: boolean) => (
      <ConfirmDialog
        analyticsId="settings_reset"
        title="Reset all settings?"
        description="All of them"
        cancelLabel="Cancel"
        confirmLabel="Reset"
        isBusy={isBusy}
        onCancel={onCancel}
        onConfirm={onConfirm}
      />
    );
    const { rerender } = render(view(true));
    const dialog = await screen.findByRole("alertdialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(onCancel).not.toHaveBeenCalled();
    expect((screen.getByText("Cancel") as HTMLButtonElement).disabled).toBe(true);
    rerender(view(false));
    await act(async () => undefined);
    fireEvent.keyDown(await screen.findByRole("alertdialog"), { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(tracked.at(-1)).toEqual({ event: "dialog_action", properties: { dialog: "settings_reset", action: "dismiss" } });
  });

  it("records nothing for a dialog without an id and shows its error as an alert", async () => {
    render(
      <ConfirmDialog title="T" description="D" confirmLabel="OK" error="It failed" onCancel={() => undefined} onConfirm={() => undefined} />,
    );
    expect((await screen.findByRole("alert")).textContent).toBe("It failed");
    fireEvent.click(screen.getByText("OK"));
    expect(tracked).toEqual([]);
    expect(screen.queryByText("Cancel")).toBeNull();
  });
});

describe("menu entries", () => {
  const item = (id: string, extra: Partial<MenuEntry> = {}) => ({ id, label: id, onSelect: () => undefined, ...extra }) as MenuEntry;
  const check = (id: string, checked: boolean) =>
    ({ id, type: "checkbox", label: id, checked, onSelect: () => undefined }) as MenuEntry;

  it("draws the check column only when a checkbox entry is checked", () => {
    const withChecked = [item("a"), check("b", true), { id: "s", type: "separator" } as MenuEntry];
    expect(hasCheckColumn(withChecked)).toBe(true);
    expect(hasCheckColumn([item("a"), check("b", false)])).toBe(false);
    expect(menuItemClassName(item("a", { icon: "i", trailing: "t" } as Partial<MenuEntry>), true)).toBe(
      "app-menu-item has-check-column has-icon has-trailing",
    );
    expect(menuItemClassName(item("a"), false)).toBe("app-menu-item");
    expect(menuItemClassName({ id: "s", type: "separator" }, true)).toBe("app-menu-separator");
  });
});

describe("translated texts with user values", () => {
  it("stay text even when a session title looks like markup", async () => {
    const { default: i18next } = await import("i18next");
    const { I18nextProvider, useTranslation } = await import("react-i18next");
    const { default: english } = await import("../i18n/locales/en.json");
    const instance = i18next.createInstance();
    await instance.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } });
    function Description({ name }: { name: string }) {
      const { t } = useTranslation();
      return <p data-testid="d">{t("prompter.sessionDialog.deleteDescription", { name })}</p>;
    }
    const title = '<img src=x onerror="window.__owned=1">';
    render(
      <I18nextProvider i18n={instance}>
        <Description name={title} />
      </I18nextProvider>,
    );
    expect(screen.getByTestId("d").textContent).toBe(`“${title}” will be permanently removed`);
    expect(document.querySelector("img")).toBeNull();
  });
});
