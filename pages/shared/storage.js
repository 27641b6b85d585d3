// Browser storage that never throws. A browser that refuses storage (a private window, a
// blocked site) reads as empty and forgets writes, so a page runs on its defaults and its
// toggles still work for the page view.
const pageStore = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, String(value));
      return true;
    } catch (error) {
      return false;
    }
  },
  remove(key) {
    try {
      window.localStorage.removeItem(key);
    } catch (error) {
      // nothing was stored, or nothing can be
    }
  },
};
