export const chunk = 5;
