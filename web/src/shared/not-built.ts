// Parts of the program that are not in this version yet: their controls are hidden, or say so
// in one plain sentence. Each flag turns on when its commands exist.

export const FEATURES = {
  notebooks: true,
  ai: true,
};
