// Every text the capture bar shows.

export type BarMode = "capture" | "switch" | "new" | "checkpoint";

export const MODE_LABEL: Record<BarMode, string> = {
  capture: "Capture",
  switch: "Switch · search",
  new: "New context",
  checkpoint: "Checkpoint",
};

export const PLACEHOLDER = {
  recording: "Listening…  (you can also type)",
  held: "What did you say? Type it, or leave it as audio.",
  switch: "Switch to… (type to search contexts and notes)",
  new: "Name the new context",
  checkpoint: "Add a note to this checkpoint (optional)",
  picker: "Capture into which context?",
};

export const captureHint = (markHint: string) => `What's on your mind?   (${markHint})`;

export const TEXT = {
  thisContext: "this context",
  inbox: "Inbox",
  inboxToFile: "Inbox (add its text to file it)",
  noActive: "(no active context)",
  voiceNote: "Voice note",
  screenshot: "Screenshot",
  somethingWrong: "Something went wrong",
  noMatch: "No match.",
  noOthers: "No other contexts yet. Type a name to create one.",
  noPickerMatch: "No matching context.",
  // The lists' names, heard by screen readers only.
  switchList: "Contexts and notes",
  pickerList: "Contexts",
  current: "current",
  workingIn: "working in",
  open: "open",
  tutorialBadge: "Tutorial · demo data",
  tutorialBadgeTitle: "This bar saves into the tutorial's example data, not your own workspace",
  chooseOther: "Choose another context (Tab)",
  noRecorder: "Audio recording is not available on this system",
  micBlocked: "Microphone access is blocked for this app",
  noMic: "No microphone found",
  playBack: "Play back",
  discardRecording: "Discard recording",
  toFile: "· Enter to stop · Esc to cancel",
};

export const savedTo = (where: string) => `Saved to ${where}`;
export const backTo = (title: string) => `Back to ${title}`;
export const newContextRow = (title: string) => `New context “${title}”`;
export const switchedTo = (title: string) => `Switched to ${title}`;
export const startedText = (title: string) => `Started ${title}`;
export const checkpointSaved = (title: string) => `Checkpoint saved · ${title}`;
export const noActiveCheckpoint = (switchKey: string) => `No active context to checkpoint. Switch to one first (${switchKey}).`;
export const screenshotsNeedContext = (switchKey: string) => `Screenshots are kept with a context. Switch to one first (${switchKey}).`;
export const screenshotCount = (n: number) => (n === 1 ? TEXT.screenshot : `${n} screenshots`);
export const couldNotRecord = (message: string) => `Could not start recording (${message})`;
export const recordingText = (t: string) => `Recording ${t}`;
export const heldText = (t: string) => `Voice note ${t}`;
export const recordButton = (recording: boolean, key: string) => (recording ? `Stop recording (${key})` : `Record a voice note (${key})`);
