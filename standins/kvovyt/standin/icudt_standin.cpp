// The ICU data library the toolkit loads with: nothing of it is used here.
