// The e-mail code sign-in of one view: the address, the code and whether the code was sent.
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { resolveSupportedLanguage } from "../i18n/languages";
import type { AccountSession } from "./controller";
import { isSixDigitCode } from "./model";

export function useEmailSignIn(session: AccountSession) {
  const { i18n } = useTranslation();
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [codeSent, setCodeSent] = useState(false);
  const trimmed = email.trim();
  const submitDisabled = session.busy || trimmed === "" || (codeSent && !isSixDigitCode(code));
  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (session.account || session.busy) return;
    if (!codeSent) {
      if (!trimmed) return;
      const locale = resolveSupportedLanguage(i18n.resolvedLanguage ?? i18n.language);
      if (await session.run("account_send_otp", { email: trimmed, locale })) setCodeSent(true);
      return;
    }
    if (!isSixDigitCode(code)) return;
    if (await session.run("account_verify_otp", { email: trimmed, code })) await session.refresh();
  };
  const changeEmail = () => {
    setCodeSent(false);
    setCode("");
  };
  return { email, setEmail, code, setCode, codeSent, submit, submitDisabled, changeEmail };
}
