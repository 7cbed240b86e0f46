// The clipboard panel: the desktop's clipboard text as it comes, to copy onto the phone, and a
// field whose text becomes the desktop's clipboard. It holds text only while signed in.

// Texts the panel shows.
export const CLIPBOARD_UNREACHABLE = 'This server cannot reach the desktop\'s clipboard.';
export const DESKTOP_TEXT_TOO_LARGE =
    'The desktop\'s clipboard holds more than 1 MiB of text; it was not sent.';
export const PHONE_TEXT_TOO_LARGE =
    'That text is more than 1 MiB; copy less to send it to the desktop.';
export const SENT = 'Sent to the desktop\'s clipboard.';
export const COPIED = 'Copied to the phone\'s clipboard.';
export const SELECTED = 'Selected: copy it with the phone\'s own menu.';
export const PASTE_REFUSED =
    'The browser did not give the phone\'s clipboard: paste into the field and tap Send.';

export class ClipboardPanel {
  // opener: the key row's button that shows and hides the panel; sendText(text) gives the
  // desktop's clipboard the text and says whether it was small enough.
  constructor(opener, sendText) {
    this.panel = document.getElementById('clipboard');
    this.status = document.getElementById('clipboard-status');
    this.desktopText = document.getElementById('desktop-clipboard');
    this.phoneText = document.getElementById('phone-clipboard');
    this.opener = opener;
    this.sendText = sendText;
    this.reachable = false;
    opener.addEventListener('click', () => this.show(this.panel.hidden));
    document.getElementById('clipboard-close').addEventListener('click', () => this.show(false));
    document.getElementById('clipboard-copy').addEventListener('click', () => this.copy());
    document.getElementById('clipboard-send').addEventListener('click', () => this.send());
    document.getElementById('clipboard-paste').addEventListener('click', () => this.paste());
    this.clear();
  }

  show(shown) {
    this.panel.hidden = !shown;
    this.opener.classList.remove('fresh');
  }

  // Signed out, or not yet signed in: nothing of the desktop's or the phone's text stays.
  clear() {
    this.show(false);
    this.desktopText.value = '';
    this.phoneText.value = '';
    this.setReachable(false);
  }

  // Signed in: whether the session carries clipboard text.
  setReachable(reachable) {
    this.reachable = reachable;
    this.status.textContent = reachable ? '' : CLIPBOARD_UNREACHABLE;
    for (const control of this.panel.querySelectorAll('button:not(#clipboard-close), textarea')) {
      control.disabled = !reachable;
    }
  }

  // The desktop's clipboard changed: its text, or only that it was too large to come.
  // The opener, while the panel is hidden, shows that something came.
  showDesktopText({text, tooLarge}) {
    this.desktopText.value = tooLarge ? '' : text;
    this.status.textContent = tooLarge ? DESKTOP_TEXT_TOO_LARGE : '';
    this.opener.classList.toggle('fresh', this.panel.hidden);
  }

  // Where the page is a secure context the browser's clipboard takes the text; elsewhere, or
  // when it refuses, the text is selected for the phone's own copy.
  async copy() {
    const text = this.desktopText.value;
    if (window.isSecureContext && navigator.clipboard?.writeText) {
      try {
        await navigator.clipboard.writeText(text);
        this.status.textContent = COPIED;
        return;
      } catch {
        // Refused: selected below.
      }
    }
    this.desktopText.focus();
    this.desktopText.select();
    this.status.textContent = document.execCommand('copy') ? COPIED : SELECTED;
  }

  send() {
    if (this.reachable) {
      this.status.textContent = this.sendText(this.phoneText.value) ? SENT : PHONE_TEXT_TOO_LARGE;
    }
  }

  // The phone's clipboard, where the browser gives it, goes into the field and to the desktop.
  async paste() {
    let text;
    try {
      text = await navigator.clipboard.readText();
    } catch {
      this.status.textContent = PASTE_REFUSED;
      return;
    }
    // Signed out while the browser asked: the text is no longer wanted.
    if (this.reachable) {
      this.phoneText.value = text;
      this.send();
    }
  }
}
