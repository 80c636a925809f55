export { sessionAtom, authReadyAtom, userAtom, userIdAtom, isAdminAtom, isAdminUser } from './atoms';
export { signIn, signUp, signOut } from './auth';
export { profileQuery, updateProfile } from './profile';
export { InvalidInviteError, requestSignIn, requestSignUp, requestSignOut, fetchProfile, requestProfileUpdate } from './requests';
export type { SignInInput, SignUpInput, SignInResult, SignUpResult, ProfilePatch } from './requests';
export { useSessionSync } from './useSessionSync';
export { AuthScreen } from './AuthScreen';
