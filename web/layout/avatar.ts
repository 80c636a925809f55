// What the header's avatar shows for the signed-in user.

/** The name the avatar shows: profile name, sign-up name, e-mail before the `@` (the first that is not blank), else nothing. */
export function avatarName(profileName: string | null | undefined, signUpName: unknown, email: string | null | undefined): string {
  for (const candidate of [profileName, typeof signUpName === 'string' ? signUpName : null, email ? email.split('@')[0] : null]) {
    if (candidate && candidate.trim()) return candidate;
  }
  return '';
}

/** The first two characters (not UTF-16 halves) in upper case. */
export function avatarInitials(name: string): string {
  return Array.from(name).slice(0, 2).join('').toUpperCase();
}
