#!/usr/bin/perl
# What a user would write instead of trellan: a straightforward streaming
# filter that drops every article whose Newsgroups: value begins with a name
# of the kill list. Usage: peer.pl KILLFILE IN OUT
use strict;
use warnings;

my ($killfile, $in, $out) = @ARGV;
open my $k, '<', $killfile or die "$killfile: $!";
my @kill = grep { length } map { substr($_, 0, 40) =~ s/[ \r\n]+$//r } <$k>;
my $alt = join '|', map { quotemeta } @kill;
my $killed = qr/^(?:$alt)/;

open my $i, '<:raw', $in or die "$in: $!";
open my $o, '>:raw', $out or die "$out: $!";
my @held;
my $decided = 0;
my $keep = 1;
while (my $line = <$i>) {
    $line =~ tr/\r//d;
    if ($line =~ /^#! rnews/) {
        print $o @held if !$decided;
        @held = ();
        $decided = 0;
    }
    if ($decided) {
        print $o $line if $keep;
    } elsif ($line =~ /^Newsgroups: (.*)/) {
        $keep = substr($1, 0, 40) !~ $killed;
        print $o @held, $line if $keep;
        @held = ();
        $decided = 1;
    } else {
        push @held, $line;
    }
}
print $o @held if !$decided;
close $o or die "$out: $!";
