// How a dialog closes. The dialog frame and its buttons close the dialog the main window shows,
// which lives in the application's UI store; the store installs the closing here when it loads,
// so that the frame stays free of any store.

let close: () => void = () => {};

export const installDialogClose = (f: () => void) => void (close = f);

export const closeDialog = () => close();
